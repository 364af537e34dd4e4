/*
 * Checks Quote on ASCII escapes, raw control bytes, kept and escaped non-ASCII runes and broken
 * UTF-8, then QuoteRune, QuoteWords, and AppendUTF8 for each encoding length.
 */
#include "cli-common/text/quote.h"

#include <gtest/gtest.h>

namespace tavrik::text {
namespace {

TEST(Quote, EscapesWhatCannotBePrinted) {
    struct {
        std::string in, out;
    } cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
        {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},  // printable: kept
        {"\xc2\xa0|\xc2\xad|\xe2\x80\x8b", R"("\u00a0|\u00ad|\u200b")"},
        {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
        {"\xff|\xc3|\xe2\x82", R"("\xff|\xc3|\xe2\x82")"},  // each invalid byte alone
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},              // encoded surrogate
    };
    // The control-byte input is built with an explicit length so its leading NUL is part of it.
    for (auto& c : cases) EXPECT_EQ(Quote(c.in), c.out) << c.in;

    EXPECT_EQ(QuoteRune("x"), "'x'");
    // Only the enclosing quote is escaped: a single quote gets a backslash here, a double quote
    // does not.
    EXPECT_EQ(QuoteRune("'"), R"('\'')");
    EXPECT_EQ(QuoteRune("\""), "'\"'");
    EXPECT_EQ(QuoteRune("\xc3\xa9rest"), "'\xc3\xa9'");
    EXPECT_EQ(QuoteRune("\x01"), R"('\x01')");

    EXPECT_EQ(QuoteWords({}), "[]");
    // A tab may stand in backquotes; a backquote or newline forces double quotes, and the empty
    // word stays backquoted.
    EXPECT_EQ(QuoteWords({"a", "b\tc", "d`e", "f\ng", ""}), "[`a` `b\tc` \"d`e\" \"f\\ng\" ``]");
}

TEST(AppendUTF8, EncodesEachLength) {
    struct {
        char32_t r;
        std::string out;
    } cases[] = {
        {U'x', "x"},
        {0xE9, "\xc3\xa9"},
        {0x20AC, "\xe2\x82\xac"},
        {0x1F600, "\xf0\x9f\x98\x80"},
    };
    for (auto& c : cases) {
        std::string out = "<";
        AppendUTF8(out, c.r);
        EXPECT_EQ(out, "<" + c.out) << static_cast<unsigned long>(c.r);
    }
}

}  // namespace
}  // namespace tavrik::text
