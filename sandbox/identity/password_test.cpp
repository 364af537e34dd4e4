/*
 * Checks that two hashes of one password differ by their salt yet both verify, that near-miss
 * passwords fail, and that malformed stored texts are refused without throwing.
 */
#include "sandbox/identity/password.h"

#include <gtest/gtest.h>

namespace tavrik::sandbox::identity {
namespace {

TEST(Password, HashesAreSaltedAndCheckOnlyTheRightPassword) {
    const std::string a = HashPassword("p<&>w rd");
    const std::string b = HashPassword("p<&>w rd");
    EXPECT_EQ(a.rfind("scrypt$", 0), 0u);
    EXPECT_NE(a, b);  // a fresh salt each time
    EXPECT_TRUE(CheckPassword("p<&>w rd", a));
    EXPECT_TRUE(CheckPassword("p<&>w rd", b));
    for (const char* wrong : {"", "p<&>w rd ", "P<&>w rd"}) EXPECT_FALSE(CheckPassword(wrong, a));
    // A bad number, a bad salt, and texts that are not six-field scrypt hashes.
    for (const char* stored : {"", "plain", "scrypt$x$8$1$abc$def", "scrypt$16384$8$1$!!$def"})
        EXPECT_FALSE(CheckPassword("", stored)) << stored;
}

}  // namespace
}  // namespace tavrik::sandbox::identity
