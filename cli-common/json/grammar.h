#pragma once
// What JSON is, for every reader of it in the tool: the lexer, the
// re-indenter, the log readers and the check of a logs response while it
// arrives all ask these, so that none accepts a byte another refuses.
//   value   = object | array | string | number | true | false | null
//   string  = '"' (plain byte | escape)* '"'
//   escape  = '\' short escape letter | '\u' 4 hex digits
//   number  = '-'? ('0' | [1-9] digit*) ('.' digit+)? ([eE] [+-]? digit+)?
// White space is space, tab, line feed and carriage return; containers nest
// at most kMaxDepth deep.

#include <cstddef>

namespace tavrik::json {

// Deeper nesting is refused: the common readers stop at the same depth.
inline constexpr size_t kMaxDepth = 10000;

namespace grammar {

// Most bytes looked at are not white space, and all of those above the
// blank are told apart by one comparison.
inline bool isSpace(unsigned char c) {
    return c <= ' ' && (c == ' ' || c == '\t' || c == '\n' || c == '\r');
}
inline bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
inline bool isHex(unsigned char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The first byte of a number.
inline bool startsNumber(unsigned char c) {
    return c == '-' || isDigit(c);
}
inline bool isExponentMark(char c) {
    return c == 'e' || c == 'E';
}
// A byte that string content holds as it is; the others end a run of it
// (a quote, a backslash) or are refused (control characters).
inline constexpr unsigned char kLowestContentByte = 0x20;
inline bool isPlainContent(unsigned char c) {
    return c >= kLowestContentByte && c != '"' && c != '\\';
}
// The letters of the two-byte escapes.
inline bool isShortEscape(char c) {
    switch (c) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            return true;
        default:
            return false;
    }
}
// The hex digits of a \u escape.
inline constexpr int kUnicodeEscapeDigits = 4;

// The three literals, each named by its first letter.
inline constexpr char kTrue[] = "true";
inline constexpr char kFalse[] = "false";
inline constexpr char kNull[] = "null";

}  // namespace grammar
}  // namespace tavrik::json
