#pragma once
// The re-indenter's pass: one walk over the body that checks it as the lexer
// does and lays it out with two spaces per level, copying every string and
// number as the bytes it found.
//
// It is not built on the lexer's handler calls because the walk is the hot
// loop of every pretty output: here the position in the body, the place in
// the output and the open containers are all locals, which the compiler keeps
// in registers; behind a handler they are members that every byte stored to
// the output forces back to memory.  Whatever the walk refuses, the lexer
// reads again to word the message, so only acceptance must agree with it.
//
// `Out` hands out room to write in, as a window [w, end):
//   Window window();                           the current window
//   Window refill(char* w, size_t n);          keeps [.., w), gives n bytes of room
//   Window write(char* w, const char* p, size_t n);   keeps [.., w) then p[0, n)
//   void finish(char* w);                      keeps [.., w)

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "cli-common/json/lexer.h"
#include "cli-common/json/scan.h"

namespace tavrik::json::indent {

struct Window {
    char* w;
    char* end;
};

// Room every token or line break below fifteen levels asks for at once.
inline constexpr size_t kSmallRoom = 40;

// The open containers, one bit each (set for an object), for every depth
// the lexer allows.
class Kinds {
public:
    void set(size_t depth, bool object) {
        const std::uint64_t bit = std::uint64_t{1} << (depth & 63);
        bits_[depth >> 6] = object ? bits_[depth >> 6] | bit : bits_[depth >> 6] & ~bit;
    }
    bool object(size_t depth) const { return (bits_[depth >> 6] >> (depth & 63)) & 1; }

private:
    std::uint64_t bits_[kMaxDepth / 64 + 1];
};

// Lays out `body` through `out`.  False when the lexer would refuse the
// body; what was written is then to be dropped.
template <class Out>
bool Run(std::string_view body, Out& out) {
    const char* p = body.data();
    const char* const end = p + body.size();
    Window win = out.window();
    char* w = win.w;
    char* wend = win.end;
    size_t depth = 0;  // containers open around p
    bool inObject = false;
    Kinds kinds;

    auto room = [&](size_t n) __attribute__((always_inline)) {
        if (static_cast<size_t>(wend - w) < n) {
            win = out.refill(w, n);
            w = win.w;
            wend = win.end;
        }
    };
    // Short tokens go as one fixed sixteen-byte copy, which reads on into the
    // body and writes into room the next token overwrites; a key takes its
    // ": " along.
    auto copy = [&](const char* begin, const char* stop, size_t colon)
        __attribute__((always_inline)) {
        const auto n = static_cast<size_t>(stop - begin);
        if (n <= 16 && end - begin >= 16) {
            room(kSmallRoom);
            std::memcpy(w, begin, 16);
            std::memcpy(w + n, ": ", 2);
            w += n + colon;
            return;
        }
        if (n > 4096) {
            win = out.write(w, begin, n);
            w = win.w;
            wend = win.end;
        } else {
            room(n + 2);
            std::memcpy(w, begin, n);
            w += n;
        }
        if (colon != 0) {
            room(2);
            std::memcpy(w, ": ", 2);
            w += 2;
        }
    };
    // A line break and the indentation of the current depth, with `before`
    // ahead of it and `after` behind it when they are not zero.
    auto breakLine = [&](char before, char after) __attribute__((always_inline)) {
        static constexpr char kBreak[33] = "\n                               ";
        const size_t n = depth * 2;
        const size_t lead = before != 0 ? 1 : 0;
        if (n < 32) {
            room(kSmallRoom);
            w[0] = before;
            std::memcpy(w + lead, kBreak, 32);
        } else {
            room(n + 3);
            w[0] = before;
            w[lead] = '\n';
            std::memset(w + lead + 1, ' ', n);
        }
        w += lead + n + 1;
        *w = after;
        w += after != 0 ? 1 : 0;
    };

#if defined(__SSE2__)
    // The marks of the 64 bytes from blockBase, kept while strings start
    // within them: most strings are short, and several start in one block,
    // so the end of one is a shift of marks already at hand rather than a
    // load that waits for the end of the token before.  A string starting
    // in the last sixteen bytes of the block gets a fresh one.  (blockBase
    // starts past the end, so the first string loads a block.)
    const char* blockBase = end;
    std::uint64_t blockQuotes = 0, blockSpecials = 0;
    auto blockStringEnd = [&](const char* at) __attribute__((always_inline))->const char* {
        const char* content = at + 1;
        auto offset = static_cast<size_t>(content - blockBase);
        if (offset >= 48) {
            if (end - content < 64) return scan::stringEnd(at, end);
            blockBase = content;
            offset = 0;
            blockQuotes = blockSpecials = 0;
            for (int i = 0; i < 4; ++i) {
                const scan::Marks16 m = scan::mark16(content + 16 * i);
                blockQuotes |= std::uint64_t{m.quote} << (16 * i);
                blockSpecials |= std::uint64_t{m.all()} << (16 * i);
            }
        }
        const std::uint64_t specials = blockSpecials >> offset;
        const std::uint64_t first = specials & -specials;
        if ((first & (blockQuotes >> offset)) != 0) return content + __builtin_ctzll(specials) + 1;
        return scan::longStringEnd(content, end);
    };
#else
    auto blockStringEnd = [&](const char* at) { return scan::stringEnd(at, end); };
#endif

    p = scan::skipSpace(p, end);
value:
    if (p == end) return false;
    switch (*p) {
        case '{':
        case '[': {
            const char open = *p;
            const char close = open == '{' ? '}' : ']';
            if (depth >= kMaxDepth) return false;
            p = scan::skipSpace(p + 1, end);
            if (p == end) return false;
            if (*p == close) {
                ++p;
                room(2);
                w[0] = open;
                w[1] = close;
                w += 2;
                goto after;
            }
            inObject = open == '{';
            kinds.set(depth++, inObject);
            breakLine(open, 0);
            if (inObject) goto key;
            goto value;
        }
        case '"': {
            const char* start = p;
            p = blockStringEnd(p);
            if (p == nullptr) return false;
            copy(start, p, 0);
            goto after;
        }
        case 't':
        case 'f':
        case 'n': {
            const char* stop = scan::literalEnd(p, end);
            if (stop == nullptr) return false;
            copy(p, stop, 0);
            p = stop;
            goto after;
        }
        default: {
            if (!grammar::startsNumber(static_cast<unsigned char>(*p))) return false;
            const char* start = p;
            p = scan::numberEnd(p, end);
            if (p == nullptr) return false;
            copy(start, p, 0);
            goto after;
        }
    }
key:
    if (p == end || *p != '"') return false;
    {
        const char* start = p;
        p = blockStringEnd(p);
        if (p == nullptr) return false;
        copy(start, p, 2);
    }
    p = scan::skipSpace(p, end);
    if (p == end || *p != ':') return false;
    p = scan::skipSpace(p + 1, end);
    goto value;
after:
    if (depth == 0) {
        const char* rest = p;
        for (; p != end; ++p)
            if (!scan::isSpace(static_cast<unsigned char>(*p))) return false;
        copy(rest, end, 0);
        out.finish(w);
        return true;
    }
    p = scan::skipSpace(p, end);
    if (p == end) return false;
    if (*p == ',') {
        breakLine(',', 0);
        p = scan::skipSpace(p + 1, end);
        if (inObject) goto key;
        goto value;
    }
    if (*p == (inObject ? '}' : ']')) {
        --depth;
        breakLine(0, *p++);
        inObject = depth != 0 && kinds.object(depth - 1);
        goto after;
    }
    return false;
}

}  // namespace tavrik::json::indent
