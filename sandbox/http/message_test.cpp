/*
 * Checks that the UTF-8 checker passes only well-formed text, with edge cases such as U+10FFFF and
 * an embedded NUL, and that JSON answers write a bad byte as U+FFFD.
 */
#include "sandbox/http/message.h"

#include <gtest/gtest.h>

namespace tavrik::sandbox::http {
namespace {

TEST(Utf8, OnlyWellFormedTextPasses) {
    struct Case {
        std::string text;
        bool good;
    };
    const std::vector<Case> cases = {
        {"", true},
        {"plain ascii", true},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
        {"caf\xe9", false},              // Latin-1
        {"\xff", false},                 // never in UTF-8
        {"\xc3", false},                 // cut short
        {"\xe2\x82", false},             // cut short
        {"\xc0\xaf", false},             // overlong '/'
        {"\xe0\x80\xaf", false},         // overlong '/'
        {"\xed\xa0\x80", false},         // a surrogate
        {"\xf4\x90\x80\x80", false},     // above U+10FFFF
        {"\xf4\x8f\xbf\xbf", true},      // U+10FFFF
        {std::string("a\0b", 3), true},  // NUL is text
    };
    // Streaming the text names the input of a failing case.
    for (const auto& c : cases) EXPECT_EQ(IsUTF8(c.text), c.good) << c.text;
}

TEST(Utf8, AnswersWriteBadSequencesAsReplacementCharacters) {
    auto r = Response::Json(200, {{"name", "caf\xe9"}});
    // The lone Latin-1 byte 0xe9 becomes EF BF BD, the UTF-8 encoding of U+FFFD.
    EXPECT_EQ(r.body, "{\"name\":\"caf\xef\xbf\xbd\"}");
}

}  // namespace
}  // namespace tavrik::sandbox::http
