/*
 * Checks the lowered first letter for two errno values, relying on the platform's usual strerror
 * wording.
 */
#include "cli-common/text/errno_text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tavrik::text {
namespace {

TEST(ErrnoText, StartsInLowerCase) {
    EXPECT_EQ(ErrnoText(EACCES), "permission denied");
    EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
}

}  // namespace
}  // namespace tavrik::text
