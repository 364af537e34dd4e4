#include "cli-common/platform/keyring.h"

#include <gtest/gtest.h>

namespace tavrik::platform {
namespace {

// The real Credential Manager of the account the tests run as, under a
// service name no one else uses.
constexpr const char* kService = "tavrik-windows-keyring-test";

TEST(WindowsKeyringTest, RoundTrip) {
    auto keyring = NewSystemKeyring();
    (void)keyring->Delete(kService, "ana");

    EXPECT_TRUE(keyring->Get(kService, "ana").error().Is(ErrSecretNotFound));
    ASSERT_FALSE(keyring->Set(kService, "ana", "  s3cret \xc3\xa9\n"));
    auto got = keyring->Get(kService, "ana");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, "s3cret \xc3\xa9");

    // Replaced, not added.
    ASSERT_FALSE(keyring->Set(kService, "ana", "second"));
    EXPECT_EQ(*keyring->Get(kService, "ana"), "second");

    // Another account does not see it, nor remove it.
    EXPECT_TRUE(keyring->Get(kService, "bo").error().Is(ErrSecretNotFound));
    EXPECT_TRUE(keyring->Delete(kService, "bo").Is(ErrSecretNotFound));
    EXPECT_TRUE(keyring->Get(kService, "ana"));

    EXPECT_FALSE(keyring->Delete(kService, "ana"));
    EXPECT_TRUE(keyring->Get(kService, "ana").error().Is(ErrSecretNotFound));
    EXPECT_TRUE(keyring->Delete(kService, "ana").Is(ErrSecretNotFound));
}

}  // namespace
}  // namespace tavrik::platform
