#pragma once
// Decoding the string literals that the lexer accepted.

#include <string>
#include <string_view>

namespace tavrik::json {

// Appends the text of `literal` (a string token the lexer accepted, quotes
// included) to `out`.  Invalid UTF-8 and lone surrogates become U+FFFD
// rather than failing, so that a log line with a stray byte still reads.
void appendDecodedString(std::string_view literal, std::string& out);

}  // namespace tavrik::json
