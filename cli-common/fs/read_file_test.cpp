#include "cli-common/fs/read_file.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace tavrik::fs {
namespace {

TEST(ReadFile, ReturnsEveryByte) {
    testing::TempDir dir;
    // NUL bytes, no final newline, and more than one read's worth.
    std::string big(200 * 1024 + 7, 'x');
    big[5] = '\0';
    for (const std::string& content : {std::string(), std::string("a\0b\r\n", 5), big}) {
        auto got = ReadFile(dir.writeFile("f", content));
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_EQ(*got, content);
    }
}

TEST(ReadFile, ErrorsNameTheStepAndThePath) {
    testing::TempDir dir;
    const std::string missing = dir.path() + "/missing";
    struct Case {
        std::string path, message, reason;
    } cases[] = {
        {missing, "open " + missing + ": no such file or directory", "no such file or directory"},
        // A directory opens but cannot be read; it must not pass as empty.
        {dir.path(), "read " + dir.path() + ": is a directory", "is a directory"},
    };
    for (const auto& c : cases) {
        auto got = ReadFile(c.path);
        ASSERT_FALSE(got.ok()) << c.path;
        EXPECT_EQ(got.error().message(), c.message);
        EXPECT_EQ(got.error().Unwrap().message(), c.reason);
    }
}

}  // namespace
}  // namespace tavrik::fs
