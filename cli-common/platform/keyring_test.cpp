// The credential store on the real Secret Service (run the suite under
// dbus-run-session with gnome-keyring unlocked, as scripts/test.sh does).

#include "cli-common/platform/keyring.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/secret_service.h"

namespace tavrik::platform {
namespace {

using namespace std::chrono_literals;

constexpr auto kTimeout = testing::kSecretServiceTimeout;

// Output of a shell-free command line, or nothing when it could not run.
std::optional<std::string> capture(const std::string& command) {
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) return std::nullopt;
    std::string out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (pclose(p) != 0) return std::nullopt;
    return out;
}

using SecretService = testing::SecretServiceTest;

TEST_F(SecretService, SetGetReplaceDelete) {
    auto missing = keyring->Get(service, "alice");
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().Is(ErrSecretNotFound));
    EXPECT_EQ(missing.error().message(), "secret not found in keyring");

    ASSERT_FALSE(keyring->Set(service, "alice", "first"));
    ASSERT_FALSE(keyring->Set(service, "bob", "bobs"));
    ASSERT_FALSE(keyring->Set(service, "alice", "  second \n"));  // replaces
    EXPECT_EQ(*keyring->Get(service, "alice"), "second");         // trimmed on the way out
    EXPECT_EQ(*keyring->Get(service, "bob"), "bobs");
    EXPECT_FALSE(keyring->Get(service + "-other", "alice").ok());

    ASSERT_FALSE(keyring->Delete(service, "alice"));
    EXPECT_TRUE(keyring->Get(service, "alice").error().Is(ErrSecretNotFound));
    EXPECT_TRUE(keyring->Delete(service, "alice").Is(ErrSecretNotFound));
    EXPECT_EQ(*keyring->Get(service, "bob"), "bobs");
    EXPECT_FALSE(keyring->Delete(service, "bob"));
}

TEST_F(SecretService, ItemsAreSharedWithSecretTool) {
    if (!capture("command -v secret-tool")) GTEST_SKIP() << "secret-tool is not installed";
    ASSERT_FALSE(keyring->Set(service, "carol", "p<&>w"));
    EXPECT_EQ(capture("timeout 10 secret-tool lookup service " + service + " username carol"),
              "p<&>w");
    ASSERT_TRUE(capture("printf %s from-tool | timeout 10 secret-tool store --label=t service " +
                        service + " username dave"));
    EXPECT_EQ(*keyring->Get(service, "dave"), "from-tool");
    EXPECT_FALSE(keyring->Delete(service, "carol"));
    EXPECT_FALSE(keyring->Delete(service, "dave"));
}

TEST(SecretServiceUnreachable, FailsAtOnceWithAClearMessage) {
    std::optional<std::string> bus, runtime;
    if (const char* v = std::getenv("DBUS_SESSION_BUS_ADDRESS")) bus = v;
    if (const char* v = std::getenv("XDG_RUNTIME_DIR")) runtime = v;
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
    auto started = std::chrono::steady_clock::now();
    auto got = NewSystemKeyring(kTimeout)->Get("tavrik-corvane-auth", "alice");
    auto elapsed = std::chrono::steady_clock::now() - started;
    if (bus) setenv("DBUS_SESSION_BUS_ADDRESS", bus->c_str(), 1);
    if (runtime)
        setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    ASSERT_FALSE(got.ok());
    EXPECT_FALSE(got.error().Is(ErrSecretNotFound));
    EXPECT_NE(got.error().message().find("Secret Service"), std::string::npos)
        << got.error().message();
    EXPECT_LT(elapsed, 2s);
}

}  // namespace
}  // namespace tavrik::platform
