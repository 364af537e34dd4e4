#include "cli-common/json/pretty.h"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>

#include "tests/support/counting_buf.h"

namespace tavrik::json {
namespace {

TEST(PrettyJSON, ReindentsWithTwoSpacesAndKeepsTokensAsWritten) {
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
        // Keys on either side of the sixteen bytes copied at once.
        {R"({"fourteen-chars":1,"fifteen--chars!":2})",
         "{\n  \"fourteen-chars\": 1,\n  \"fifteen--chars!\": 2\n}"},
        {R"({"a key well past sixteen bytes":[]})",
         "{\n  \"a key well past sixteen bytes\": []\n}"},
    };
    for (const auto& c : cases) {
        auto got = PrettyJSON(c.in);
        ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().message();
        EXPECT_EQ(*got, c.want) << c.in;
        std::ostringstream streamed;
        EXPECT_FALSE(WritePrettyJSON(c.in, streamed)) << c.in;
        EXPECT_EQ(streamed.str(), c.want) << c.in;
    }
}

TEST(ValidateJSON, StringsReadAlikeAtEveryOffsetOfABlock) {
    // Strings are scanned sixteen bytes at a time, and after an escape 64 at
    // a time while the input lasts: escapes, closing quotes and offending
    // bytes at every offset of either, and escapes that straddle a block.
    struct Case {
        std::string inner;
        std::string message;  // empty when valid
    } cases[] = {
        {R"(\")", ""},
        {R"(\\)", ""},
        {R"(\\\")", ""},
        {R"(\u00e9\n)", ""},
        {"\\u00e9\xc3\xa9", ""},
        {R"(\q)", "invalid character 'q' in string escape code"},
        {R"(\u00x9)", R"(invalid character 'x' in \u hexadecimal character escape)"},
        {"\x01", R"(invalid character '\x01' in string literal)"},
        {"\n", R"(invalid character '\n' in string literal)"},
        {R"(\\\\)", ""},
        {R"(\/\b\f\r\t)", ""},
        {R"(\\\q)", "invalid character 'q' in string escape code"},
        {"\\\x01", R"(invalid character '\x01' in string escape code)"},
        {R"(\u12)", R"(invalid character '"' in \u hexadecimal character escape)"},
    };
    const std::string after = ",\"" + std::string(80, 'z') + "\"]";
    for (const auto& c : cases) {
        for (const std::string lead : {"", R"(\")"}) {
            for (size_t before = 0; before <= 140; ++before) {
                const std::string literal = "\"" + lead + std::string(before, 'a') + c.inner + "\"";
                const std::string doc = "[" + literal + after;
                EXPECT_EQ(ValidateJSON(doc).message(), c.message) << c.inner << " after " << before;
                auto pretty = PrettyJSON(doc);
                if (!c.message.empty()) {
                    ASSERT_FALSE(pretty.ok()) << c.inner << " after " << before;
                    EXPECT_TRUE(pretty.error().message().ends_with(": " + c.message));
                    continue;
                }
                ASSERT_TRUE(pretty.ok()) << c.inner << " after " << before;
                EXPECT_EQ(*pretty, "[\n  " + literal + ",\n  " + after.substr(1, 82) + "\n]");
                // Without its closing quote the string runs into the end.
                EXPECT_EQ(ValidateJSON(doc.substr(0, literal.size())).message(),
                          "unexpected end of JSON input")
                    << c.inner << " after " << before;
            }
        }
    }
}

TEST(PrettyJSON, DeepNestingOutgrowsTheFirstBuffer) {
    // The laid-out text is many times longer than the input here.
    const int depth = 200;
    std::string in, want;
    for (int i = 0; i < depth; ++i) {
        in += '[';
        want += "[\n" + std::string(2 * (i + 1), ' ');
    }
    in += '1';
    want += '1';
    for (int i = depth - 1; i >= 0; --i) {
        in += ']';
        want += "\n" + std::string(2 * i, ' ') + "]";
    }
    auto got = PrettyJSON(in);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, want);
}

TEST(PrettyJSON, TellsObjectsFromArraysAtEveryDepth) {
    // Objects and arrays in turn, deeper than one word of the record of open
    // containers, each closed where it was opened.
    const int depth = 150;
    std::string in, want;
    for (int i = 0; i < depth; ++i) {
        const std::string pad(2 * i, ' ');
        in += i % 2 == 0 ? "{\"k\":" : "[";
        want += (i % 2 == 0 ? "{\n  " + pad + "\"k\": " : "[\n  " + pad);
    }
    in += "0";
    want += "0";
    for (int i = depth - 1; i >= 0; --i) {
        const std::string pad(2 * i, ' ');
        in += i % 2 == 0 ? ",\"z\":1}" : ",2]";
        want += i % 2 == 0 ? ",\n  " + pad + "\"z\": 1\n" + pad + "}"
                           : ",\n  " + pad + "2\n" + pad + "]";
    }
    auto got = PrettyJSON(in);
    ASSERT_TRUE(got.ok()) << got.error().message().substr(0, 300);
    EXPECT_EQ(*got, want);
    // A close that does not match what is open at that depth.
    in[in.size() - 8] = '}';  // the innermost-but-one array
    EXPECT_FALSE(PrettyJSON(in).ok());
}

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
        {"{\"a\":1 \"b\"}", "invalid character '\"' after object key:value pair"},
        {"[1 2]", "invalid character '2' after array element"},
        {"{,}", "invalid character ',' looking for beginning of object key string"},
        {"{'a':1}", "invalid character '\\'' looking for beginning of object key string"},
        {"[\\]", "invalid character '\\\\' looking for beginning of value"},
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
    };
    for (const auto& c : cases) {
        auto got = PrettyJSON(c.in);
        ASSERT_FALSE(got.ok()) << c.in;
        EXPECT_EQ(got.error().message(), "JSON parse error. Body: " + c.in + ": " + c.message);
        Error plain = ValidateJSON(c.in);
        EXPECT_EQ(plain.message(), c.message) << c.in;
        // The streaming form checks first and writes nothing.
        std::ostringstream streamed;
        EXPECT_EQ(WritePrettyJSON(c.in, streamed).message(), got.error().message());
        EXPECT_EQ(streamed.str(), "") << c.in;
    }
}

TEST(PrettyJSON, ShowsAnOffendingByteAsTheCommonReadersDo) {
    struct Case {
        std::string in;
        std::string shown;
        const char* context;
    } cases[] = {
        {"[1'", R"('\'')", "after array element"},
        {"[1\"", R"('"')", "after array element"},
        {"[1\\", R"('\\')", "after array element"},
        {"[1x", "'x'", "after array element"},
        {"\"\t", R"('\t')", "in string literal"},
        {"\"\n", R"('\n')", "in string literal"},
        {"\"\x01", R"('\x01')", "in string literal"},
        {"[1\x7f", R"('\x7f')", "after array element"},
        // A byte from 0x80 up is the Latin-1 character of that value,
        // spelled out when it is not printable.
        {"[1\xe9", "'\xc3\xa9'", "after array element"},
        {"[1\xff", "'\xc3\xbf'", "after array element"},
        {"[1\x80", R"('\u0080')", "after array element"},
        {"[1\x85", R"('\u0085')", "after array element"},
        {"[1\xa0", R"('\u00a0')", "after array element"},
        {"[1\xad", R"('\u00ad')", "after array element"},
        {"[1\xa1", "'\xc2\xa1'", "after array element"},
    };
    for (const auto& c : cases) {
        const std::string message = "invalid character " + c.shown + " " + c.context;
        EXPECT_EQ(ValidateJSON(c.in).message(), message) << c.in;
        auto got = PrettyJSON(c.in);
        ASSERT_FALSE(got.ok()) << c.in;
        EXPECT_EQ(got.error().message(), "JSON parse error. Body: " + c.in + ": " + message);
    }
}

using tavrik::testing::CountingBuf;

TEST(PrettyJSON, StreamsAmplifiedOutputInBoundedPieces) {
    // 18 KB of nested arrays lay out to about 160 MB; the output must go out
    // as it is produced, never held whole.
    const size_t depth = 9000;
    const std::string in = std::string(depth, '[') + std::string(depth, ']');
    CountingBuf buf;
    std::ostream out(&buf);
    ASSERT_FALSE(WritePrettyJSON(in, out));
    // Each of the outer levels d (1..depth-1) takes "[\n" and 2*d spaces
    // when it opens, "\n" and 2*(d-1) spaces and "]" when it closes; the
    // innermost pair is "[]".
    size_t want = 2;
    for (size_t d = 1; d < depth; ++d) want += 2 + 4 * d;
    EXPECT_EQ(buf.total, want);
    std::string head;
    for (size_t d = 1; head.size() < 64; ++d) head += "[\n" + std::string(2 * d, ' ');
    EXPECT_EQ(buf.head, head.substr(0, 64));
    EXPECT_EQ(buf.last, ']');
    EXPECT_LE(buf.largestWrite, size_t{64} << 10);
}

TEST(PrettyJSON, StreamsLongTokensWhole) {
    // A string far longer than the write buffer passes through unchanged.
    const std::string text(200000, 'a');
    const std::string in = "[\"" + text + "\",\"" + text + "\"]";
    std::ostringstream out;
    ASSERT_FALSE(WritePrettyJSON(in, out));
    EXPECT_EQ(out.str(), "[\n  \"" + text + "\",\n  \"" + text + "\"\n]");
    auto held = PrettyJSON(in);
    ASSERT_TRUE(held.ok());
    EXPECT_EQ(*held, out.str());
}

TEST(PrettyJSON, RefusesNestingBeyondTheLimit) {
    const std::string ok = std::string(10000, '[') + std::string(10000, ']');
    EXPECT_FALSE(ValidateJSON(ok));
    const std::string deep = std::string(10001, '[') + std::string(10001, ']');
    auto got = ValidateJSON(deep);
    EXPECT_EQ(got.message(), "invalid character '[' exceeded max depth");
    const std::string object = std::string(10000, '[') + "{";
    auto pretty = PrettyJSON(object);
    ASSERT_FALSE(pretty.ok());
    EXPECT_TRUE(pretty.error().message().ends_with(": invalid character '{' exceeded max depth"));
}

}  // namespace
}  // namespace tavrik::json
