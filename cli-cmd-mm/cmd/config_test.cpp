#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli-cmd-mm/cmd/internal.h"

namespace tavrik::mm {
namespace {

namespace fs = std::filesystem;

class ReadConfigFromFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "mmcfg-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string write(const std::string& name, const std::string& content) {
        std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    fs::path dir;
};

TEST_F(ReadConfigFromFile, ReturnsTheBytesUnchanged) {
    const std::string content = "\n  {\"a\": 1}\r\n\0tail\n\n";
    auto text = readConfigFromFile(write("cfg.json", content));
    ASSERT_TRUE(text.ok()) << text.error().message();
    EXPECT_EQ(*text, content);

    auto empty = readConfigFromFile(write("empty.json", ""));
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, "");
}

TEST_F(ReadConfigFromFile, FailuresNameThePathAndTheSystemReason) {
    std::string missing = (dir / "missing.json").string();
    auto r = readConfigFromFile(missing);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "reading config file " + missing + ": no such file or directory");

    // A directory opens but cannot be read; it must not pass as an empty file.
    auto d = readConfigFromFile(dir.string());
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().message(), "reading config file " + dir.string() + ": is a directory");
}

}  // namespace
}  // namespace tavrik::mm
