#include "cli-common/json/lexer.h"

namespace tavrik::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The escape a quoted string uses for `c`, without the quotes.
std::string escaped(unsigned char c) {
    switch (c) {
        case '\a':
            return "\\a";
        case '\b':
            return "\\b";
        case '\f':
            return "\\f";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        case '\v':
            return "\\v";
        case '\\':
            return "\\\\";
        default:
            break;
    }
    if (c < 0x20 || c == 0x7F) return std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
    if (c < 0x80) return std::string(1, static_cast<char>(c));
    // The Latin-1 character of that value: written as itself when printable,
    // spelled out when not (the C1 controls, no-break space, soft hyphen).
    if (c <= 0xA0 || c == 0xAD) return std::string("\\u00") + kHex[c >> 4] + kHex[c & 15];
    return {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
}

}  // namespace

std::string quoteChar(unsigned char c) {
    if (c == '\'') return R"('\'')";
    if (c == '"') return R"('"')";
    // Appended piece by piece: g++ 12 at -O3 warns (-Wrestrict) about a
    // chain of operator+ here, wrongly.
    std::string out = "'";
    out += escaped(c);
    out += '\'';
    return out;
}

std::string invalidCharacter(char c, std::string_view context) {
    std::string out = "invalid character ";
    out += quoteChar(static_cast<unsigned char>(c));
    out += ' ';
    out += context;
    return out;
}

std::string Check(std::string_view text) {
    NoHandler none;
    Lexer<NoHandler> lexer(text, none);
    if (lexer.run()) return {};
    return lexer.message();
}

}  // namespace tavrik::json
