#pragma once
// A stream buffer that counts what it is given without keeping it, for tests
// of output far larger than the program may hold: the total, the largest
// single write, the first bytes and the last one.  Header-only, so that a
// library's own test program can use it without linking the support library.

#include <algorithm>
#include <cstddef>
#include <streambuf>
#include <string>

namespace tavrik::testing {

class CountingBuf : public std::streambuf {
public:
    std::size_t total = 0;
    std::size_t largestWrite = 0;
    std::string head;  // the first 64 bytes, for checking the content
    char last = 0;

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const auto count = static_cast<std::size_t>(n);
        if (head.size() < 64) head.append(s, std::min(count, 64 - head.size()));
        if (count > 0) last = s[count - 1];
        total += count;
        largestWrite = std::max(largestWrite, count);
        return n;
    }
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) {
            char ch = static_cast<char>(c);
            xsputn(&ch, 1);
        }
        return c;
    }
};

}  // namespace tavrik::testing
