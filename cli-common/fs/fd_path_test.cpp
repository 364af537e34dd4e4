/*
 * Checks that PathOfOpenFile gives the fully resolved path of an open file, and "" once the
 * descriptor is closed or was never valid.
 */
#include "cli-common/fs/fd_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/temp_dir.h"

namespace tavrik::fs {
namespace {

TEST(PathOfOpenFile, NamesTheFileOrNothing) {
    testing::TempDir dir;
    const std::string path = dir.writeFile("f", "x");
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The system names the file with every link resolved.
    char* resolved = ::realpath(path.c_str(), nullptr);
    ASSERT_NE(resolved, nullptr);
    EXPECT_EQ(PathOfOpenFile(fd), resolved);
    std::free(resolved);
    ::close(fd);
    // Once closed, the number names no open file, so readlink fails and the result is empty.
    EXPECT_EQ(PathOfOpenFile(fd), "");
    EXPECT_EQ(PathOfOpenFile(-1), "");
}

}  // namespace
}  // namespace tavrik::fs
