/*
 * Tests PrettyJSON and ValidateJSON, declared through utils.h. Accepted input is laid out again
 * with two-space indentation while every token keeps its spelling, and rejected input yields the
 * reader's message. PrettyJSON wraps that message as "JSON parse error. Body: <input>: <message>",
 * while ValidateJSON returns it bare, so each bad case checks both calls. A last test pins the
 * nesting limit at 10000 levels.
 */
#include <gtest/gtest.h>

#include "cli-common/utils/utils.h"

namespace tavrik::utils {
namespace {

// Empty containers collapse to one line ("{ }" becomes "{}"), white space before the value is
// dropped, and each key is followed by ": " with one space.
TEST(PrettyJSON, ReindentsWithTwoSpacesAndKeepsTokensAsWritten) {
    // One input and the exact text expected back.
    struct Case {
        std::string in;
        std::string want;
    } cases[] = {
        {R"({"a":[1,2],"b":{}})", "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}"},
        {"  \n\t[ ]", "[]"},
        {"{ }", "{}"},
        {"[[],[{}]]", "[\n  [],\n  [\n    {}\n  ]\n]"},
        // Escapes, unicode and number spellings pass through untouched.
        {R"(["\u00e9\n\"\/","é",1.50E+3,-0,0.0e-0])",
         "[\n  \"\\u00e9\\n\\\"\\/\",\n  \"é\",\n  1.50E+3,\n  -0,\n  0.0e-0\n]"},
        {R"({"k" : true , "n":null,"f":false})",
         "{\n  \"k\": true,\n  \"n\": null,\n  \"f\": false\n}"},
        {"\"<&>\"", "\"<&>\""},
        {"42", "42"},
        // White space after the value is kept as it was.
        {"{\"a\":1}\n", "{\n  \"a\": 1\n}\n"},
        {" 7 \r\n\t", "7 \r\n\t"},
    };
    // ASSERT stops at the first case that fails to parse and prints its input and the reader's
    // message.
    for (const auto& c : cases) {
        auto got = PrettyJSON(c.in);
        ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().message();
        EXPECT_EQ(*got, c.want) << c.in;
    }
}

// With depth 200 the input is 401 bytes but the expected text is 80801: 40600 for the openings, 1
// for the value and 40200 for the closings.
TEST(PrettyJSON, DeepNestingOutgrowsTheFirstBuffer) {
    // The laid-out text is many times longer than the input here.
    const int depth = 200;
    std::string in, want;
    for (int i = 0; i < depth; ++i) {
        in += '[';
        // Opening bracket i puts the next line at 2*(i+1) spaces, so the innermost 1 sits at 400
        // spaces.
        want += "[\n" + std::string(2 * (i + 1), ' ');
    }
    in += '1';
    want += '1';
    for (int i = depth - 1; i >= 0; --i) {
        in += ']';
        // Closing bracket i sits at 2*i spaces, so the outermost one is back at column 0.
        want += "\n" + std::string(2 * i, ' ') + "]";
    }
    auto got = PrettyJSON(in);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, want);
}

// Printable bytes are quoted in single quotes in the messages, while control bytes appear in
// double quotes as an escape, as in "\x01" or "\t".
TEST(PrettyJSON, ReportsTheReadersMessageWithTheBody) {
    struct Case {
        std::string in;
        std::string message;
    } cases[] = {
        {"", "unexpected end of JSON input"},
        {"   ", "unexpected end of JSON input"},
        {"{", "unexpected end of JSON input"},
        {"[1,", "unexpected end of JSON input"},
        {"\"abc", "unexpected end of JSON input"},
        {"x", "invalid character 'x' looking for beginning of value"},
        {"[1,]", "invalid character ']' looking for beginning of value"},
        {"{}}", "invalid character '}' after top-level value"},
        {"1 2", "invalid character '2' after top-level value"},
        {"01", "invalid character '1' after top-level value"},
        {"{\"a\" 1}", "invalid character '1' after object key"},
        {"{\"a\":1 \"b\"}", "invalid character '\\\"' after object key:value pair"},
        {"[1 2]", "invalid character '2' after array element"},
        {"{,}", "invalid character ',' looking for beginning of object key string"},
        {"{'a':1}", "invalid character '\\'' looking for beginning of object key string"},
        {"[\\]", "invalid character '\\\\' looking for beginning of value"},
        {"\"a\x01\"", "invalid character \"\\x01\" in string literal"},
        {"\"a\tb\"", "invalid character \"\\t\" in string literal"},
        {"\"\\x\"", "invalid character 'x' in string escape code"},
        {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
        {"-x", "invalid character 'x' in numeric literal"},
        {"1.x", "invalid character 'x' after decimal point in numeric literal"},
        {"1ex", "invalid character 'x' in exponent of numeric literal"},
        {"tru", "invalid character ' ' in literal true (expecting 'e')"},
        {"fals3", "invalid character '3' in literal false (expecting 'e')"},
        {"nil", "invalid character 'i' in literal null (expecting 'u')"},
        {"tRue", "invalid character 'R' in literal true (expecting 'r')"},
        // A value cut short inside a token is reported by the blank that
        // stands for the missing byte.
        {"-", "invalid character ' ' in numeric literal"},
        {"[1.", "invalid character ' ' after decimal point in numeric literal"},
        {"\"\\", "invalid character ' ' in string escape code"},
        {"\"\\u00", "invalid character ' ' in \\u hexadecimal character escape"},
        {"\xef\xbb\xbf{}", "invalid character 'ï' looking for beginning of value"},
        {"\x80", "invalid character '\\u0080' looking for beginning of value"},
        {"\x7f", "invalid character \"\\x7f\" looking for beginning of value"},
    };
    for (const auto& c : cases) {
        auto got = PrettyJSON(c.in);
        ASSERT_FALSE(got.ok()) << c.in;
        // For "{" this expects "JSON parse error. Body: {: unexpected end of JSON input".
        EXPECT_EQ(got.error().message(), "JSON parse error. Body: " + c.in + ": " + c.message);
        // The same message with neither the prefix nor the body.
        Error plain = ValidateJSON(c.in);
        EXPECT_EQ(plain.message(), c.message) << c.in;
    }
}

// 10000 nested arrays are accepted and 10001 are refused, and the message names the '[' that
// crosses the limit.
TEST(PrettyJSON, RefusesNestingBeyondTheLimit) {
    const std::string ok = std::string(10000, '[') + std::string(10000, ']');
    // A default Error tests false, so this asserts that validation succeeded.
    EXPECT_FALSE(ValidateJSON(ok));
    const std::string deep = std::string(10001, '[') + std::string(10001, ']');
    auto got = ValidateJSON(deep);
    EXPECT_EQ(got.message(), "invalid character '[' exceeded max depth");
}

}  // namespace
}  // namespace tavrik::utils
