#pragma once
// Helpers shared by the fuzz targets: properties are checked with FUZZ_CHECK,
// which aborts (a crash the fuzzer reports and keeps) with the broken rule.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#define FUZZ_CHECK(cond)                                                                     \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                    \
        }                                                                                    \
    } while (false)

namespace tavrik::fuzz {

inline std::string_view asText(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// True when `s` is well-formed UTF-8 (no over-long forms, surrogates or code
// points past U+10FFFF).
inline bool isUTF8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80                 ? 1
                     : c >= 0xC2 && c <= 0xDF ? 2
                     : c >= 0xE0 && c <= 0xEF ? 3
                     : c >= 0xF0 && c <= 0xF4 ? 4
                                              : 0;
        if (len == 0 || s.size() - i < len) return false;
        const auto b1 = static_cast<unsigned char>(len > 1 ? s[i + 1] : 0x80);
        if ((c == 0xE0 && b1 < 0xA0) || (c == 0xED && b1 > 0x9F) || (c == 0xF0 && b1 < 0x90) ||
            (c == 0xF4 && b1 > 0x8F))
            return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

// An upper bound of a JSON text's nesting: every bracket counted, whether
// inside a string or not.
inline size_t bracketCount(std::string_view s) {
    size_t n = 0;
    for (char c : s) n += c == '[' || c == '{';
    return n;
}

// An output stream that counts what is written and keeps nothing.
class CountingBuf : public std::streambuf {
public:
    size_t count = 0;

protected:
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) ++count;
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char*, std::streamsize n) override {
        count += static_cast<size_t>(n);
        return n;
    }
};

class NullStream : public std::ostream {
public:
    NullStream() : std::ostream(&buf_) {}
    size_t written() const { return buf_.count; }

private:
    CountingBuf buf_;
};

}  // namespace tavrik::fuzz
