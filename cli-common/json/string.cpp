#include "cli-common/json/string.h"

#include "cli-common/text/quote.h"

namespace tavrik::json {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when the
// first byte does not begin one (overlong forms, surrogates and values
// above U+10FFFF are invalid).
size_t validUTF8Length(std::string_view s) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return i < s.size() && b(i) >= lo && b(i) <= hi;
    };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
    if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
}

// The value of four hex digits at the start of `h`, or false.
bool hex4(std::string_view h, char32_t& r) {
    if (h.size() < 4) return false;
    r = 0;
    for (char c : h.substr(0, 4)) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        r = r * 16 + static_cast<char32_t>(d);
    }
    return true;
}

char unescape(char e) {
    switch (e) {
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        default:
            return e;  // '"', '\\' and '/' stand for themselves
    }
}

}  // namespace

void appendDecodedString(std::string_view literal, std::string& out) {
    // Without its quotes; the lexer has checked every escape.
    std::string_view s = literal.substr(1, literal.size() >= 2 ? literal.size() - 2 : 0);
    size_t p = 0;
    while (p < s.size()) {
        // Copy the plain run in one go.
        const size_t start = p;
        while (p < s.size()) {
            const auto c = static_cast<unsigned char>(s[p]);
            if (c == '\\' || c >= 0x80) break;
            ++p;
        }
        out.append(s.data() + start, p - start);
        if (p == s.size()) break;
        if (static_cast<unsigned char>(s[p]) >= 0x80) {
            const size_t n = validUTF8Length(s.substr(p));
            if (n == 0) {
                text::AppendUTF8(out, kReplacement);
                ++p;
            } else {
                out.append(s.data() + p, n);
                p += n;
            }
            continue;
        }
        // A backslash.
        if (p + 1 >= s.size()) break;
        const char e = s[p + 1];
        p += 2;
        if (e != 'u') {
            out += unescape(e);
            continue;
        }
        char32_t r = 0;
        if (!hex4(s.substr(p), r)) break;
        p += 4;
        if (r >= 0xD800 && r < 0xDC00) {
            // A high surrogate pairs only with an escaped low one that
            // follows at once; otherwise it stands alone and is replaced.
            char32_t lo = 0;
            if (p + 6 <= s.size() && s[p] == '\\' && s[p + 1] == 'u' && hex4(s.substr(p + 2), lo) &&
                lo >= 0xDC00 && lo < 0xE000) {
                r = 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00);
                p += 6;
            } else {
                r = kReplacement;
            }
        } else if (r >= 0xDC00 && r < 0xE000) {
            r = kReplacement;
        }
        text::AppendUTF8(out, r);
    }
}

}  // namespace tavrik::json
