#include "cli-common/json/string.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "cli-common/json/escapes.h"
#include "cli-common/text/quote.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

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

constexpr char unescape(char e) {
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

// Room decoding needs per input byte: an invalid byte becomes the three
// bytes of U+FFFD, and nothing else grows.
constexpr size_t kGrowth = 3;
// Room for the last escape or sequence, which may reach past where decoding
// was asked to stop.
constexpr size_t kSlack = 16;

bool isPlain(unsigned char c) {
    return c != '\\' && c < 0x80;
}

// Marks, in the high bit of each byte of a word, the bytes that are not
// plain.  A byte above a backslash may be marked wrongly, never one below
// it, so the lowest mark is exact.
std::uint64_t notPlain(std::uint64_t v) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    const std::uint64_t t = v ^ (kOnes * '\\');
    return (v | ((t - kOnes) & ~t)) & (kOnes * 0x80);
}

template <class Word>
Word load(const char* at) {
    Word w;
    std::memcpy(&w, at, sizeof w);
    return w;
}

// The length of the run of plain bytes at the start of `s`.  Most literals
// are names and short values: the bytes of those are read as two words
// that may overlap, not one at a time.
size_t plainPrefix(std::string_view s) {
    const char* d = s.data();
    const size_t n = s.size();
    auto first = [](std::uint64_t marks) {
        return static_cast<size_t>(__builtin_ctzll(marks)) / 8;
    };
    if (n < 16) {
        if (n >= 8) {
            if (const auto m = notPlain(load<std::uint64_t>(d))) return first(m);
            if (const auto m = notPlain(load<std::uint64_t>(d + n - 8))) return n - 8 + first(m);
            return n;
        }
        if (n >= 4) {
            const std::uint64_t lo = load<std::uint32_t>(d);
            const std::uint64_t hi = load<std::uint32_t>(d + n - 4);
            if (const auto m = notPlain(lo | (hi << 32))) {
                const size_t at = first(m);
                return at < 4 ? at : n - 8 + at;
            }
            return n;
        }
        size_t p = 0;
        while (p < n && isPlain(static_cast<unsigned char>(d[p]))) ++p;
        return p;
    }
    size_t p = 0;
#if defined(__SSE2__)
    const __m128i backslash = _mm_set1_epi8('\\');
    auto marks = [&](const char* at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(v, _mm_cmpeq_epi8(v, backslash))));
    };
    for (; p + 16 <= n; p += 16)
        if (const unsigned m = marks(d + p)) return p + static_cast<size_t>(__builtin_ctz(m));
    // The last bytes as the last sixteen, overlapping those read.
    if (p < n) {
        if (const unsigned m = marks(d + n - 16) >> (16 - (n - p)))
            return p + static_cast<size_t>(__builtin_ctz(m));
        return n;
    }
    return p;
#else
    for (; p + 8 <= n; p += 8)
        if (const auto m = notPlain(load<std::uint64_t>(d + p))) return p + first(m);
    while (p < n && isPlain(static_cast<unsigned char>(d[p]))) ++p;
    return p;
#endif
}

// Moves p over plain bytes (neither a backslash nor part of a multi-byte
// sequence), and over two-byte escapes met among them, up to `stop`, writing
// their text to w; returns the end of the output.  Bytes are copied before
// they are looked at: w has room for at least kGrowth bytes per input byte
// up to `stop`.
char* copyPlain(std::string_view s, size_t& p, size_t stop, char* w) {
#if defined(__SSE2__)
    // Log texts are long and mostly plain: sixteen bytes at a time, the
    // high bit of a byte marking non-ASCII directly.
    const __m128i backslash = _mm_set1_epi8('\\');
    while (p + 16 <= stop) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
        const int mask = _mm_movemask_epi8(_mm_or_si128(v, _mm_cmpeq_epi8(v, backslash)));
        if (mask == 0) {
            p += 16;
            w += 16;
            continue;
        }
        const auto k = static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        p += k;
        w += k;
        // A log line's quotes arrive escaped, every few bytes: a two-byte
        // escape is settled here rather than by the caller.
        if (s[p] != '\\' || p + 1 >= s.size() || s[p + 1] == 'u') return w;
        *w++ = unescape(s[p + 1]);
        p += 2;
    }
#endif
    while (p < stop && isPlain(static_cast<unsigned char>(s[p]))) *w++ = s[p++];
    return w;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Whether this processor compresses bytes in 64-byte vectors.
bool wideDecodeAvailable() {
    static const bool available = __builtin_cpu_supports("avx512bw") &&
                                  __builtin_cpu_supports("avx512vbmi") &&
                                  __builtin_cpu_supports("avx512vbmi2");
    return available;
}

// Like copyPlain, 64 bytes at a time, every two-byte escape of a block
// settled at once: the escaped letters are mapped to their bytes, and the
// escaping backslashes squeezed out.  Stops short of a byte from 0x80, a
// \u escape and an escape that crosses the block or `stop`, which the
// caller settles.
[[gnu::target("avx512f,avx512bw,avx512vbmi,avx512vbmi2")]] char* copySimpleWide(std::string_view s,
                                                                                size_t& p,
                                                                                size_t stop,
                                                                                char* w) {
    const __m512i backslash = _mm512_set1_epi8('\\');
    const __m512i letterU = _mm512_set1_epi8('u');
    // What each ASCII byte stands for after a backslash, looked up for all
    // 64 bytes at once.
    static constexpr auto kUnescaped = [] {
        std::array<char, 128> t{};
        for (size_t c = 0; c < t.size(); ++c) t[c] = unescape(static_cast<char>(c));
        return t;
    }();
    const __m512i unescapedLow = _mm512_loadu_si512(kUnescaped.data());
    const __m512i unescapedHigh = _mm512_loadu_si512(kUnescaped.data() + 64);
    while (p + 64 <= stop) {
        const __m512i v = _mm512_loadu_si512(s.data() + p);
        const std::uint64_t high = _mm512_movepi8_mask(v);
        const std::uint64_t backslashes = _mm512_cmpeq_epi8_mask(v, backslash);
        if ((high | backslashes) == 0) {
            _mm512_storeu_si512(w, v);
            p += 64;
            w += 64;
            continue;
        }
        bool carry = false;  // p is never inside an escape
        const std::uint64_t escaped = EscapedBytes(backslashes, carry);
        const std::uint64_t escaping = backslashes & ~escaped;
        // The block is taken up to the first byte left to the caller, and
        // never up to the middle of an escape.
        const std::uint64_t left = high | (_mm512_cmpeq_epi8_mask(v, letterU) & escaped);
        unsigned len = left != 0 ? static_cast<unsigned>(__builtin_ctzll(left)) : 64;
        if (len > 0 && (escaping >> (len - 1) & 1) != 0) --len;
        if (len == 0) break;
        const std::uint64_t taken = len == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << len) - 1;
        // Escaped bytes are ASCII here: a byte from 0x80 on is left.
        const __m512i mapped =
            _mm512_mask2_permutex2var_epi8(unescapedLow, v, escaped & taken, unescapedHigh);
        const std::uint64_t keep = ~escaping & taken;
        _mm512_storeu_si512(w, _mm512_maskz_compress_epi8(keep, mapped));
        w += __builtin_popcountll(keep);
        p += len;
        if (len < 64) break;
    }
    return w;
}
#else
bool wideDecodeAvailable() {
    return false;
}
char* copySimpleWide(std::string_view, size_t&, size_t, char* w) {
    return w;
}
#endif

// Decodes the content `s` (a literal without its quotes) from p until p
// reaches `stop` (or a little past it, to finish an escape or sequence) into
// w, which has room for kGrowth bytes per input byte up to `stop` plus
// kSlack; returns the end of the output.
char* decode(std::string_view s, size_t& p, size_t stop, char* w, Vectors vectors) {
    const bool wide = vectors == Vectors::Best && wideDecodeAvailable();
    while (p < stop) {
        if (wide) {
            // What stopped the wide copy is settled below, after at most
            // a block of the narrow one.
            w = copySimpleWide(s, p, stop, w);
            w = copyPlain(s, p, std::min(stop, p + 16), w);
        } else {
            w = copyPlain(s, p, stop, w);
        }
        if (p >= stop) break;
        if (isPlain(static_cast<unsigned char>(s[p]))) continue;
        if (static_cast<unsigned char>(s[p]) >= 0x80) {
            const size_t n = validUTF8Length(s.substr(p));
            if (n == 0) {
                w = text::EncodeUTF8(w, kReplacement);
                ++p;
            } else {
                std::memcpy(w, s.data() + p, n);
                w += n;
                p += n;
            }
            continue;
        }
        // A backslash; the lexer has checked the escape, and an unchecked
        // one cut short ends the text.
        if (p + 1 >= s.size()) {
            p = s.size();
            break;
        }
        const char e = s[p + 1];
        p += 2;
        if (e != 'u') {
            *w++ = unescape(e);
            continue;
        }
        char32_t r = 0;
        if (!hex4(s.substr(p), r)) {
            p = s.size();
            break;
        }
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
        w = text::EncodeUTF8(w, r);
    }
    return w;
}

// Appends the text of s[p, stop) (and the rest of an escape or sequence
// begun before `stop`) to `out`.
void appendDecoded(std::string_view s, size_t& p, size_t stop, std::string& out, Vectors vectors) {
    const size_t used = out.size();
    out.resize(used + kGrowth * (stop - p) + kSlack);
    char* end = decode(s, p, stop, out.data() + used, vectors);
    out.resize(static_cast<size_t>(end - out.data()));
}

std::string_view contentOf(std::string_view literal) {
    return literal.substr(1, literal.size() >= 2 ? literal.size() - 2 : 0);
}

}  // namespace

bool IsPlain(std::string_view content) {
    return plainPrefix(content) == content.size();
}

void appendDecodedString(std::string_view literal, std::string& out, Vectors vectors) {
    const std::string_view s = contentOf(literal);
    // Most literals (member names, short values) are plain throughout:
    // appended as they are, without room made for decoding.
    const size_t plain = plainPrefix(s);
    out.append(s.data(), plain);
    // Long literals are decoded a slice at a time, so that the room made
    // for growth stays small.
    constexpr size_t kSlice = 64 << 10;
    for (size_t p = plain; p < s.size();)
        appendDecoded(s, p, std::min(s.size(), p + kSlice), out, vectors);
}

StringDecoder::StringDecoder(std::string_view literal, Vectors vectors)
    : content_(contentOf(literal)), vectors_(vectors) {}

StringDecoder StringDecoder::OfContent(std::string_view content, Vectors vectors) {
    return StringDecoder(Content{}, content, vectors);
}

void StringDecoder::appendNext(size_t want, std::string& out) {
    appendDecoded(content_, p_, stopFor(want), out, vectors_);
}

char* StringDecoder::decodeNext(size_t want, char* w) {
    return decode(content_, p_, stopFor(want), w, vectors_);
}

size_t StringDecoder::Room(size_t want) {
    return kGrowth * want + kSlack;
}

size_t StringDecoder::stopFor(size_t want) const {
    return p_ + std::min(want, content_.size() - p_);
}

}  // namespace tavrik::json
