/*
 * Checks printResults form by form. A malformed body must get the same description of its
 * offending character from the pretty and text forms, under different prefixes. Raw, pretty and
 * unrecognized forms must each write what is expected.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cli-cmd-mm/cmd/internal.h"

namespace tavrik::mm {
namespace {

// Runs printResults with the given output form and returns (stdout, error).
std::pair<std::string, std::string> render(const std::string& format, const std::string& body) {
    std::ostringstream out;
    Error err = printResults(out, body, format);
    // An error with no message gives an empty string, which the unrecognized-form cases expect.
    return {out.str(), err.message()};
}

TEST(PrintResults, BothReadersShowAnOffendingByteAlike) {
    struct Case {
        std::string body;
        std::string message;
    } cases[] = {
        {"[1'", R"(invalid character '\'' after array element)"},
        {"[1\"", R"(invalid character '"' after array element)"},
        {"[1\\", R"(invalid character '\\' after array element)"},
        {"[1x", "invalid character 'x' after array element"},
        {"\"\t", R"(invalid character '\t' in string literal)"},
        {"\"\n", R"(invalid character '\n' in string literal)"},
        {"\"\x01", R"(invalid character '\x01' in string literal)"},
        {"[1\x7f", R"(invalid character '\x7f' after array element)"},
        {"[1\xe9", "invalid character '\xc3\xa9' after array element"},
        {"[1\x85", R"(invalid character '\u0085' after array element)"},
        {"[1\xad", R"(invalid character '\u00ad' after array element)"},
    };
    for (const auto& c : cases) {
        auto [prettyOut, prettyErr] = render("pretty", c.body);
        // Only the pretty form repeats the whole body before the message, and neither form writes
        // any output.
        EXPECT_EQ(prettyErr,
                  "Failed to parse response: JSON parse error. Body: " + c.body + ": " + c.message);
        EXPECT_EQ(prettyOut, "");
        auto [textOut, textErr] = render("text", c.body);
        EXPECT_EQ(textErr, "Parsing log details: " + c.message);
        EXPECT_EQ(textOut, "");
    }
}

TEST(PrintResults, RawPrettyAndUnknownForms) {
    EXPECT_EQ(render("raw", "anything {").first, "anything {\n");
    EXPECT_EQ(render("pretty", R"({"logs":{"a":"b"}})").first,
              "{\n  \"logs\": {\n    \"a\": \"b\"\n  }\n}\n");
    auto [out, err] = render("pretty", "nope");
    EXPECT_EQ(out, "");
    EXPECT_EQ(err.rfind("Failed to parse response: ", 0), 0u) << err;
    // Form names match exactly, so TEXT, json and an empty name write nothing and report no error.
    for (const char* format : {"TEXT", "json", ""}) {
        auto [o, e] = render(format, R"({"logs":{"a":"b"}})");
        EXPECT_EQ(o, "") << format;
        EXPECT_EQ(e, "") << format;
    }
}

}  // namespace
}  // namespace tavrik::mm
