#pragma once
// Text conversions whose output users see in messages: quoting in the style
// of the "%q" and "%#q" verbs, and the UTF-8 helpers that quoting rests on.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik::text {

// A double-quoted literal: \" and \\ escaped, \a \b \f \n \r \t \v, other
// control bytes and invalid UTF-8 as \xNN, non-printable runes as \uNNNN or
// \UNNNNNNNN; printable text (also non-ASCII) is kept.
std::string Quote(std::string_view s);
// The first rune of `s` (one UTF-8 sequence) in single quotes, e.g. 'x'.
std::string QuoteRune(std::string_view s);
// A list of words as "%#q" shows it: [`a` `b`]; a word that cannot stand in
// backquotes is double-quoted instead.
std::string QuoteWords(const std::vector<std::string>& words);

// Appends the UTF-8 encoding of code point `r` (at most U+10FFFF).
void AppendUTF8(std::string& out, char32_t r);
// Writes the UTF-8 encoding of `r` at `w`, which has room for four bytes;
// returns the end of what it wrote.
char* EncodeUTF8(char* w, char32_t r);

// Length in bytes of the UTF-8 sequence starting at s[0] (1 for an invalid one).
std::size_t RuneLength(std::string_view s);

}  // namespace tavrik::text
