/*
 * Table-driven checks of parseSettings: each FormatCase names an extension, a text and whether it
 * must be accepted, with well-formed and broken documents for every format. A separate test checks
 * that deeply nested JSON is refused by the depth check.
 */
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
    // An Error converts to true only on failure, so !err is the acceptance compared with ok; on a
    // mismatch the case and message are printed.
    EXPECT_EQ(!err, c.ok) << c.extension << ": " << c.text << " -> " << err.message();
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsFormats,
    ::testing::Values(FormatCase{"json", R"({"a": 1, "b": [true, null]})", true},
                      FormatCase{"json", "", false}, FormatCase{"json", "{\"a\": }", false},
                      FormatCase{"json", "[1, 2]", false},
                      FormatCase{"toml", "a = 1\n[t]\nb = \"x\"\n", true},
                      FormatCase{"toml", "a = \n", false},
                      FormatCase{"yaml", "a: 1\nb: [x, y]\n", true},
                      FormatCase{"yaml", "", true}, FormatCase{"yaml", "a: [1, 2\n", false},
                      FormatCase{"yml", "- just\n- a list\n", false},
                      FormatCase{"properties", "# comment\na = 1\nb: two\nc three\\\n  more\n", true},
                      FormatCase{"props", "a=\\u00e9\n", true},
                      FormatCase{"prop", "a=\\u00zz\n", false},
                      FormatCase{"hcl",
                                 "# comment\nname = \"x\"\nport = 8080\nlist = [1, \"two\",]\n"
                                 "service \"web\" {\n  enabled = true\n  /* block */ inner { a = 1 }\n}\n"
                                 "doc = <<EOF\nline\nEOF\n",
                                 true},
                      FormatCase{"hcl", "name = \n", false},
                      FormatCase{"hcl", "service {\n  a = 1\n", false},
                      FormatCase{"hcl", "s = \"unterminated\n", false}));

TEST(SettingsFormats, RefusesJsonNestedPastTheLimitBeforeParsingIt) {
    // A hundred thousand nested brackets. The exact message shows the depth check refused the
    // text, not the JSON parser, whose refusal reads "invalid JSON".
    const std::string deep =
        "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_EQ(parseSettings("json", deep).message(), "invalid character '[' exceeded max depth");
}

}  // namespace
}  // namespace tavrik::cmd
