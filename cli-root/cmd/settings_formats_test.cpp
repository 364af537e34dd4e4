#include <gtest/gtest.h>

#include "cli-root/cmd/settings.h"

namespace tavrik::cmd {
namespace {

struct FormatCase {
    const char* extension;
    const char* text;
    bool ok;
};

class SettingsFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SettingsFormats, AcceptsWellFormedAndRefusesBrokenDocuments) {
    const auto& c = GetParam();
    Error err = parseSettings(c.extension, c.text);
    EXPECT_EQ(!err, c.ok) << c.extension << ": " << c.text << " -> " << err.message();
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsFormats,
    ::testing::Values(
        FormatCase{"json", R"({"a": 1, "b": [true, null]})", true}, FormatCase{"json", "", false},
        FormatCase{"json", "{\"a\": }", false}, FormatCase{"json", "[1, 2]", false},
        FormatCase{"toml", "a = 1\n[t]\nb = \"x\"\n", true}, FormatCase{"toml", "a = \n", false},
        FormatCase{"yaml", "a: 1\nb: [x, y]\n", true}, FormatCase{"yaml", "", true},
        FormatCase{"yaml", "a: [1, 2\n", false}, FormatCase{"yml", "- just\n- a list\n", false},
        FormatCase{"properties", "# comment\na = 1\nb: two\nc three\\\n  more\n", true},
        FormatCase{"props", "a=\\u00e9\n", true}, FormatCase{"prop", "a=\\u00zz\n", false},
        FormatCase{"hcl",
                   "# comment\nname = \"x\"\nport = 8080\nlist = [1, \"two\",]\n"
                   "service \"web\" {\n  enabled = true\n  /* block */ inner { a = 1 }\n}\n"
                   "doc = <<EOF\nline\nEOF\n",
                   true},
        FormatCase{"hcl", "name = \n", false}, FormatCase{"hcl", "service {\n  a = 1\n", false},
        FormatCase{"hcl", "s = \"unterminated\n", false},
        // Characters the TOML library misjudges as it steps over them.
        FormatCase{"toml", "\x01\xc2\xa8", false}, FormatCase{"toml", "\xc3\xa9 = 1", false},
        FormatCase{"toml", "a = 1\xe3\x80\x81\n", false},
        FormatCase{"toml", "\"\xc3\xa9\" = \"\xe3\x81\x82\xef\xbc\xa1\" # caf\xc3\xa9\n", true},
        FormatCase{"toml", "a = \"\xe0\x82\xa1\"\n", false},  // over-long form
        FormatCase{"toml", "a = \"\xc3\"\n", false}));

// Nesting far past what the reader takes counts as a malformed file, not a
// crash of every command.
TEST(SettingsFormats, DeepHCLNestingIsRefused) {
    auto nested = [](char open, char close, size_t depth) {
        return "a = " + std::string(depth, open) + std::string(depth, close) + "\n";
    };
    EXPECT_FALSE(parseSettings("hcl", nested('[', ']', 100)));
    std::string objects = "a = ";
    for (int i = 0; i < 1000; ++i) objects += "{b = ";
    EXPECT_FALSE(parseSettings("hcl", objects + "1" + std::string(1000, '}')));
    EXPECT_TRUE(parseSettings("hcl", nested('[', ']', 60000)));
    EXPECT_TRUE(parseSettings("hcl", "a = " + std::string(60000, '[')));
    std::string blocks;
    for (int i = 0; i < 30000; ++i) blocks += "b {";
    EXPECT_TRUE(parseSettings("hcl", blocks + std::string(30000, '}')));
}

TEST(SettingsFormats, RefusesJsonNestedPastTheLimitBeforeParsingIt) {
    const std::string deep =
        "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_EQ(parseSettings("json", deep).message(), "invalid character '[' exceeded max depth");
}

}  // namespace
}  // namespace tavrik::cmd
