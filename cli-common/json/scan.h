#pragma once
// Finding where a JSON token ends, checking it as the lexer does, without
// the lexer's handler calls: for passes that keep their place in locals
// (the re-indenter, the reader of log lines).  Each returns null where the
// lexer would refuse the token; the lexer then reads the text again to word
// the message.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cli-common/json/escapes.h"
#include "cli-common/json/grammar.h"

namespace tavrik::json::scan {

using grammar::isDigit;
using grammar::isHex;
using grammar::isShortEscape;
using grammar::isSpace;

#if defined(__SSE2__)
// One bit per byte of the sixteen at `at`, for each kind of byte that ends a
// run of plain string content.
struct Marks16 {
    unsigned quote, backslash, control;
    unsigned all() const { return quote | backslash | control; }
};
[[gnu::always_inline]] inline Marks16 mark16(const char* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    auto bits = [](__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); };
    // Signed comparison after flipping the top bit compares unsigned.
    const __m128i flipped = _mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80)));
    return {bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))),
            bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
            bits(_mm_cmplt_epi8(
                flipped, _mm_set1_epi8(static_cast<char>(grammar::kLowestContentByte ^ 0x80))))};
}
#endif

[[gnu::noinline]] inline const char* skipMoreSpace(const char* p, const char* end) {
    while (p != end && isSpace(static_cast<unsigned char>(*p))) ++p;
    return p;
}
[[gnu::always_inline]] inline const char* skipSpace(const char* p, const char* end) {
    if (p != end && isSpace(static_cast<unsigned char>(*p))) return skipMoreSpace(p, end);
    return p;
}

// The end of the escape whose backslash is at p, or null when the lexer
// refuses it.
inline const char* escapeEnd(const char* p, const char* end) {
    if (end - p < 2) return nullptr;
    if (isShortEscape(p[1])) return p + 2;
    constexpr int kLength = 2 + grammar::kUnicodeEscapeDigits;
    if (p[1] != 'u' || end - p < kLength) return nullptr;
    for (int i = 2; i < kLength; ++i)
        if (!isHex(static_cast<unsigned char>(p[i]))) return nullptr;
    return p + kLength;
}

#if defined(__SSE2__)
// The same for the 64 bytes at `at`.
struct Marks64 {
    std::uint64_t quote = 0, backslash = 0, control = 0;
};
[[gnu::always_inline]] inline Marks64 mark64(const char* at) {
    Marks64 m;
    for (int i = 0; i < 4; ++i) {
        const Marks16 part = mark16(at + 16 * i);
        m.quote |= std::uint64_t{part.quote} << (16 * i);
        m.backslash |= std::uint64_t{part.backslash} << (16 * i);
        m.control |= std::uint64_t{part.control} << (16 * i);
    }
    return m;
}

// What a scan of string content came to.
enum class Content {
    Closed,   // the string ended: p is past its closing quote
    Refused,  // the block at p holds, before the string's end, a control
              // character or an escape the lexer refuses
    RunsOn,   // fewer than 64 bytes are left from p
};

// Scans string content from p (not within an escape) 64 bytes at a time,
// telling escapes apart with bit arithmetic, for content dense with
// escapes.  Unless the string ended, p is left at a block's start or at the
// backslash whose escape spans into it, never within an escape.
[[gnu::always_inline]] inline Content escapedRun(const char*& p, const char* end) {
    bool carry = false;
    while (end - p >= 64) {
        const Marks64 m = mark64(p);
        const bool carryIn = carry;
        const std::uint64_t escaped = EscapedBytes(m.backslash, carry);
        const std::uint64_t quotes = m.quote & ~escaped;
        const std::uint64_t before = quotes != 0 ? (quotes & -quotes) - 1 : ~std::uint64_t{0};
        bool plain = (m.control & before) == 0;
        for (std::uint64_t e = escaped & ~(m.quote | m.backslash) & before; e != 0 && plain;
             e &= e - 1) {
            const char* letter = p + __builtin_ctzll(e);
            plain = escapeEnd(letter - 1, end) != nullptr;
        }
        if (!plain) {
            if (carryIn) --p;
            return Content::Refused;
        }
        if (quotes != 0) {
            p += __builtin_ctzll(quotes) + 1;
            return Content::Closed;
        }
        p += 64;
    }
    if (carry) --p;
    return Content::RunsOn;
}
#endif

// The end of the string whose content starts at p (past the opening
// quote), just past its closing quote; null when the lexer refuses it.
[[gnu::noinline]] inline const char* longStringEnd(const char* p, const char* end) {
    for (;;) {
#if defined(__SSE2__)
        while (end - p >= 16) {
            const unsigned mask = mark16(p).all();
            if (mask == 0) {
                p += 16;
                continue;
            }
            p += __builtin_ctz(mask);
            break;
        }
#endif
        while (p != end && grammar::isPlainContent(static_cast<unsigned char>(*p))) ++p;
        if (p == end || static_cast<unsigned char>(*p) < grammar::kLowestContentByte)
            return nullptr;
        if (*p == '"') return p + 1;
        p = escapeEnd(p, end);
        if (p == nullptr) return nullptr;
    }
}

// The same from the opening quote at p.  Most strings are short names and
// values that end within sixteen bytes: those are settled inline.
[[gnu::always_inline]] inline const char* stringEnd(const char* p, const char* end) {
#if defined(__SSE2__)
    if (end - p >= 17) {
        const unsigned mask = mark16(p + 1).all();
        if (mask == 0) return longStringEnd(p + 17, end);
        const int first = __builtin_ctz(mask);
        if (p[1 + first] == '"') return p + first + 2;
        // The bytes before the first mark are plain: the rest is read from
        // the mark on, not from the start again.
        return longStringEnd(p + 1 + first, end);
    }
#endif
    return longStringEnd(p + 1, end);
}

// The end of the string at p when it ends within its first sixteen bytes of
// content and that content is its own text (no escapes, nothing but ASCII);
// null otherwise, which says nothing about the string.
[[gnu::always_inline]] inline const char* shortPlainStringEnd(const char* p, const char* end) {
#if defined(__SSE2__)
    if (end - p >= 17) {
        const Marks16 m = mark16(p + 1);
        const unsigned first = m.all() & -m.all();
        const auto high = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1))));
        if ((first & m.quote) != 0 && (high & (first - 1)) == 0)
            return p + __builtin_ctz(first) + 2;
    }
#else
    static_cast<void>(p);
    static_cast<void>(end);
#endif
    return nullptr;
}

// The end of the literal at p that its first letter names (true, false or
// null), or null when the word is not there whole.
inline const char* literalEnd(const char* p, const char* end) {
    // Four bytes compared at once; false has a fifth.
    const char* word = *p == 't' ? grammar::kTrue : *p == 'f' ? grammar::kFalse : grammar::kNull;
    if (end - p < 4 || std::memcmp(p, word, 4) != 0) return nullptr;
    if (*p != 'f') return p + 4;
    return end - p >= 5 && p[4] == word[4] ? p + 5 : nullptr;
}

inline const char* digitsEnd(const char* p, const char* end) {
    while (p != end && isDigit(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// The end of the number starting at p, or null when the lexer refuses it.
// `exponent`, when given, is set when the number has an exponent part.
inline const char* numberEnd(const char* p, const char* end, bool* exponent = nullptr) {
    if (*p == '-') {
        ++p;
        if (p == end || !isDigit(static_cast<unsigned char>(*p))) return nullptr;
    }
    p = *p == '0' ? p + 1 : digitsEnd(p, end);
    if (p != end && *p == '.') {
        ++p;
        if (p == end || !isDigit(static_cast<unsigned char>(*p))) return nullptr;
        p = digitsEnd(p, end);
    }
    if (p != end && grammar::isExponentMark(*p)) {
        if (exponent != nullptr) *exponent = true;
        ++p;
        if (p != end && (*p == '+' || *p == '-')) ++p;
        if (p == end || !isDigit(static_cast<unsigned char>(*p))) return nullptr;
        p = digitsEnd(p, end);
    }
    return p;
}

}  // namespace tavrik::json::scan
