/*
 * Tests that readConfigFromFile returns a file's bytes exactly and that its failures name the path
 * and the reason. A fixture writes each input into its own temporary directory. The expected
 * missing-file reason is taken from the system's message on Windows and is fixed text elsewhere,
 * so the check matches the platform it runs on.
 */
#include <gtest/gtest.h>

#include <string>

#include "cli-cmd-mm/cmd/internal.h"
#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include "cli-common/fs/windows/win32.h"
#endif

namespace tavrik::mm {
namespace {

// The reason the system gives for a missing file.
#ifdef _WIN32
const std::string kNoSuchFile = fs::win::SystemMessage(ERROR_FILE_NOT_FOUND);
#else
const std::string kNoSuchFile = "no such file or directory";
#endif

class ReadConfigFromFile : public ::testing::Test {
protected:
    // Writes `content` to `name` inside the fixture's directory and returns the resulting path,
    // ready to pass to readConfigFromFile.
    std::string write(const std::string& name, const std::string& content) {
        return dir.writeFile(name, content);
    }
    testing::TempDir dir;
};

TEST_F(ReadConfigFromFile, ReturnsTheBytesUnchanged) {
    const std::string content = "\n  {\"a\": 1}\r\n\0tail\n\n";
    auto text = readConfigFromFile(write("cfg.json", content));
    ASSERT_TRUE(text.ok()) << text.error().message();
    EXPECT_EQ(*text, content);

    // An empty file must succeed with an empty string rather than fail.
    auto empty = readConfigFromFile(write("empty.json", ""));
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, "");
}

TEST_F(ReadConfigFromFile, FailuresNameThePathAndTheSystemReason) {
    std::string missing = dir.path() + "/missing.json";
    auto r = readConfigFromFile(missing);
    ASSERT_FALSE(r.ok());
    // The message has the form "reading config file <path>: <system reason>".
    EXPECT_EQ(r.error().message(), "reading config file " + missing + ": " + kNoSuchFile);

    // A directory opens but cannot be read; it must not pass as an empty file.
    auto d = readConfigFromFile(dir.path());
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().message(), "reading config file " + dir.path() + ": is a directory");
}

}  // namespace
}  // namespace tavrik::mm
