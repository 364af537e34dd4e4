#pragma once
// Text conversions whose output users see in messages: quoting in the style
// of the "%q" and "%#q" verbs, and the integer and boolean literals that flag
// values are read as (with the same error texts users of such tools know).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli-common/utils/error.h"

namespace cmdline {

// A double-quoted literal: \" and \\ escaped, \a \b \f \n \r \t \v, other
// control bytes and invalid UTF-8 as \xNN, non-printable runes as \uNNNN or
// \UNNNNNNNN; printable text (also non-ASCII) is kept.
std::string Quote(std::string_view s);
// The first rune of `s` (one UTF-8 sequence) in single quotes, e.g. 'x'.
std::string QuoteRune(std::string_view s);
// A list of words as "%#q" shows it: [`a` `b`]; a word that cannot stand in
// backquotes is double-quoted instead.
std::string QuoteWords(const std::vector<std::string>& words);

// Length in bytes of the UTF-8 sequence starting at s[0] (1 for an invalid one).
std::size_t RuneLength(std::string_view s);

// An integer literal with optional sign and base prefix (0x, 0o, 0b, or a
// leading 0 for octal); underscores may separate digits.  Errors read
// `strconv.ParseInt: parsing "<s>": invalid syntax` / `value out of range`.
tavrik::Result<std::int64_t> ParseInt(const std::string& s);
// 1 t T TRUE true True / 0 f F FALSE false False.
tavrik::Result<bool> ParseBool(const std::string& s);

}  // namespace cmdline
