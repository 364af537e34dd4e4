/*
 * Quotes text for messages by walking UTF-8 one rune at a time. decodeRune gives a code point and
 * its width, isPrint decides whether it is shown as is, and appendEscaped writes either the rune
 * or a backslash escape. A decode failure comes back as kRuneError with width 1, and quoteWith
 * shows that byte as \xNN. QuoteWords uses backquotes when canBackquote allows them and Quote
 * otherwise.
 */
#include "cli-common/text/quote.h"

#include <cstdio>

namespace tavrik::text {
namespace {

// A well-formed U+FFFD decodes to the same value with width 3, so callers tell failures apart by
// width 1.
constexpr char32_t kRuneError = 0xFFFD;

// Decodes one rune; an invalid or truncated sequence yields kRuneError with
// width 1 so that each bad byte is shown on its own.
char32_t decodeRune(std::string_view s, std::size_t& width) {
    // s must not be empty: s[0] is read unconditionally.
    auto b0 = static_cast<unsigned char>(s[0]);
    width = 1;
    if (b0 < 0x80) return b0;
    int n;
    char32_t r;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        n = 2, r = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, r = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, r = b0 & 0x07, min = 0x10000;
    } else {
        return kRuneError;
    }
    if (s.size() < static_cast<std::size_t>(n)) return kRuneError;
    for (int i = 1; i < n; ++i) {
        auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return kRuneError;
        r = (r << 6) | (b & 0x3F);
    }
    // min rejects overlong forms, such as a two-byte encoding of a value below 0x80; surrogates
    // and values above U+10FFFF fail too.
    if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return kRuneError;
    // width changes only on success, so every failure returns width 1.
    width = static_cast<std::size_t>(n);
    return r;
}

// Close to Unicode's graphic classes: letters, marks, numbers, punctuation,
// symbols and the ASCII space are printable; controls, format characters,
// other spaces, separators, surrogates, private use and non-characters are not.
bool isPrint(char32_t r) {
    if (r < 0x80) return r >= 0x20 && r < 0x7F;
    if (r < 0xA1) return false;  // C1 controls and no-break space
    if (r == 0xAD || r == 0x034F || r == 0x061C || r == 0x1680 || r == 0x180E) return false;
    if (r >= 0x2000 && r <= 0x200F) return false;
    if (r >= 0x2028 && r <= 0x202F) return false;
    if (r >= 0x205F && r <= 0x206F) return false;
    if (r == 0x3000 || r == 0xFEFF) return false;
    if (r >= 0xD800 && r <= 0xF8FF) return false;
    if (r >= 0xFFF0 && r <= 0xFFFB) return false;
    // Masking the low bit catches U+xFFFE and U+xFFFF in every plane.
    if ((r & 0xFFFE) == 0xFFFE) return false;
    if (r >= 0xE0000) return false;
    return true;
}

void appendHex(std::string& out, const char* prefix, unsigned long v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*lx", digits, v);
    out += prefix;
    out += buf;
}

void appendEscaped(std::string& out, char32_t r, char quote) {
    // The enclosing quote and the backslash are printable, so they are tested first; the other
    // quote character is kept as it is.
    if (r == static_cast<char32_t>(quote) || r == '\\') {
        out += '\\';
        out += static_cast<char>(r);
        return;
    }
    if (isPrint(r)) {
        AppendUTF8(out, r);
        return;
    }
    switch (r) {
        case '\a':
            out += "\\a";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\v':
            out += "\\v";
            return;
        default:
            break;
    }
    if (r < 0x20 || r == 0x7F) {
        appendHex(out, "\\x", r, 2);
    } else if (r < 0x10000) {
        appendHex(out, "\\u", r, 4);
    } else {
        appendHex(out, "\\U", r, 8);
    }
}

std::string quoteWith(std::string_view s, char quote) {
    std::string out(1, quote);
    while (!s.empty()) {
        std::size_t w;
        char32_t r = decodeRune(s, w);
        if (r == kRuneError && w == 1) {
            // The byte itself is shown rather than a rune, so each byte of a broken sequence gets
            // its own escape.
            appendHex(out, "\\x", static_cast<unsigned char>(s[0]), 2);
        } else {
            appendEscaped(out, r, quote);
        }
        s.remove_prefix(w);
    }
    out += quote;
    return out;
}

bool canBackquote(std::string_view s) {
    while (!s.empty()) {
        std::size_t w;
        char32_t r = decodeRune(s, w);
        s.remove_prefix(w);
        // A width above 1 means a validly decoded multibyte rune; among those only the byte order
        // mark is refused.
        if (w > 1) {
            if (r == 0xFEFF) return false;
            continue;
        }
        if (r == kRuneError) return false;
        // Backquotes cannot escape anything, so a backquote, DEL or any control but tab rules them
        // out.
        if ((r < ' ' && r != '\t') || r == '`' || r == 0x7F) return false;
    }
    return true;
}

}  // namespace

std::string Quote(std::string_view s) {
    return quoteWith(s, '"');
}

std::string QuoteRune(std::string_view s) {
    if (s.empty()) return "'\\x00'";
    std::size_t w;
    // Only the first rune is used; an invalid first byte yields kRuneError, which isPrint accepts,
    // so it shows as U+FFFD rather than as \xNN.
    char32_t r = decodeRune(s, w);
    std::string out(1, '\'');
    appendEscaped(out, r, '\'');
    out += '\'';
    return out;
}

std::string QuoteWords(const std::vector<std::string>& words) {
    std::string out = "[";
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) out += ' ';
        out += canBackquote(words[i]) ? "`" + words[i] + "`" : Quote(words[i]);
    }
    return out + "]";
}

void AppendUTF8(std::string& out, char32_t r) {
    char buf[4];
    // buf is not terminated; the length comes from the end pointer EncodeUTF8 returns.
    out.append(buf, static_cast<std::size_t>(EncodeUTF8(buf, r) - buf));
}

char* EncodeUTF8(char* w, char32_t r) {
    if (r < 0x80) {
        *w++ = static_cast<char>(r);
    } else if (r < 0x800) {
        *w++ = static_cast<char>(0xC0 | (r >> 6));
        *w++ = static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
        *w++ = static_cast<char>(0xE0 | (r >> 12));
        *w++ = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (r & 0x3F));
    } else {
        *w++ = static_cast<char>(0xF0 | (r >> 18));
        *w++ = static_cast<char>(0x80 | ((r >> 12) & 0x3F));
        *w++ = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (r & 0x3F));
    }
    return w;
}

std::size_t RuneLength(std::string_view s) {
    if (s.empty()) return 0;
    std::size_t w;
    decodeRune(s, w);
    return w;
}

}  // namespace tavrik::text
