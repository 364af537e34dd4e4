#pragma once
// The one JSON lexer of the tool.  It checks that a text is exactly one JSON
// value and reports what it finds to a handler, token by token, as raw
// spans of the input (strings keep their quotes and escapes).  Its messages
// are worded like those of the common JSON readers ("invalid character 'x'
// after object key", "unexpected end of JSON input") because users see them
// next to the body that failed.  Containers are walked with an explicit
// stack, so deep nesting cannot exhaust the call stack.
//
// Written by hand: the re-indenter must copy every token exactly as it was
// written, which no JSON library exposes, and the log reader needs these
// exact messages.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli-common/json/scan.h"

namespace tavrik::json {

// How an offending byte is shown inside an error message: in single quotes,
// escaped as in a quoted string ('\t', '\x01', '\\'), the quote bare ('"');
// a byte from 0x80 up stands for the Latin-1 character of that value.
std::string quoteChar(unsigned char c);

// "invalid character <quoteChar(c)> <context>"
std::string invalidCharacter(char c, std::string_view context);

inline constexpr const char* kUnexpectedEnd = "unexpected end of JSON input";

// A handler that ignores every token, for checking alone.
struct NoHandler {
    // A string, number or literal value: [begin, end).
    void scalar(const char*, const char*) {}
    // An object member's key, a string literal with its quotes.
    void key(const char*, const char*) {}
    // A non-empty container opened at `at`; depth() already counts it.
    void open(char, const char*) {}
    // An empty container spanning [begin, end), white space inside included.
    void empty(char, const char*, const char*) {}
    // A container closed just before `end`; depth() no longer counts it.
    void close(char, const char*) {}
    // A comma between members or elements.
    void comma() {}
    // White space after the top-level value.
    void trailing(const char*, const char*) {}
};

// The containers open around the lexer's position, '{' or '[' each.  The
// first levels live in the lexer itself, so that reading a log line
// allocates nothing.
class OpenContainers {
public:
    void push_back(char c) {
        if (n_ < kInline)
            inline_[n_] = c;
        else
            deep_.push_back(c);
        ++n_;
    }
    void pop_back() {
        --n_;
        if (n_ >= kInline) deep_.pop_back();
    }
    char back() const { return n_ <= kInline ? inline_[n_ - 1] : deep_.back(); }
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }

private:
    static constexpr size_t kInline = 32;
    char inline_[kInline];
    std::vector<char> deep_;
    size_t n_ = 0;
};

template <class Handler>
class Lexer {
public:
    Lexer(std::string_view in, Handler& handler)
        : begin_(in.data()), p_(in.data()), end_(in.data() + in.size()), h_(handler) {}

    // Returns false with message() set when the input is not one JSON value.
    bool run() {
        skipSpace();
    value:
        if (p_ == end_) return eof();
        switch (static_cast<unsigned char>(*p_)) {
            case '{':
            case '[': {
                const char* at = p_;
                const char open = *p_;
                const char close = open == '{' ? '}' : ']';
                if (stack_.size() >= kMaxDepth) return invalid(open, "exceeded max depth");
                ++p_;
                skipSpace();
                if (p_ == end_) return eof();
                if (*p_ == close) {
                    ++p_;
                    h_.empty(open, at, p_);
                    goto after;
                }
                stack_.push_back(open);
                h_.open(open, at);
                if (open == '[') goto value;
                goto key;
            }
            case '"': {
                const char* start = p_;
                if (!scanString()) return false;
                h_.scalar(start, p_);
                goto after;
            }
            case '-':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9': {
                const char* start = p_;
                if (!scanNumber()) return false;
                h_.scalar(start, p_);
                goto after;
            }
            case 't':
                if (!scanLiteral(grammar::kTrue)) return false;
                goto after;
            case 'f':
                if (!scanLiteral(grammar::kFalse)) return false;
                goto after;
            case 'n':
                if (!scanLiteral(grammar::kNull)) return false;
                goto after;
            default:
                return invalid(*p_, "looking for beginning of value");
        }
    key:
        if (p_ == end_) return eof();
        if (*p_ != '"') return invalid(*p_, "looking for beginning of object key string");
        {
            const char* start = p_;
            if (!scanString()) return false;
            h_.key(start, p_);
        }
        skipSpace();
        if (p_ == end_) return eof();
        if (*p_ != ':') return invalid(*p_, "after object key");
        ++p_;
        skipSpace();
        goto value;
    after:
        if (stack_.empty()) return finishTop();
        skipSpace();
        if (p_ == end_) return eof();
        {
            const bool inObject = stack_.back() == '{';
            const char c = *p_;
            if (c == ',') {
                ++p_;
                h_.comma();
                skipSpace();
                if (inObject) goto key;
                goto value;
            }
            if (c == (inObject ? '}' : ']')) {
                ++p_;
                stack_.pop_back();
                h_.close(c, p_);
                goto after;
            }
            return invalid(c, inObject ? "after object key:value pair" : "after array element");
        }
    }

    const std::string& message() const { return message_; }
    // Containers open around the current token.
    size_t depth() const { return stack_.size(); }

private:
    bool eof() {
        message_ = kUnexpectedEnd;
        return false;
    }
    bool invalid(char c, const char* context) {
        message_ = invalidCharacter(c, context);
        return false;
    }

    // Inside a token a missing byte reads as a blank, so a value cut short
    // in its middle is reported by what the blank breaks.
    char peek() const { return p_ == end_ ? ' ' : *p_; }

    // Compact documents have no white space between tokens: the first test
    // is kept inline, the loop not.
    [[gnu::always_inline]] void skipSpace() {
        if (p_ != end_ && scan::isSpace(static_cast<unsigned char>(*p_))) skipMoreSpace();
    }
    [[gnu::noinline]] void skipMoreSpace() {
        while (p_ != end_ && scan::isSpace(static_cast<unsigned char>(*p_))) ++p_;
    }

    // Moves p_ past the escape whose backslash it is on.
    bool scanEscape() {
        ++p_;
        const char c = peek();
        if (scan::isShortEscape(c)) {
            ++p_;
            return true;
        }
        if (c != 'u') return invalid(c, "in string escape code");
        ++p_;
        for (int i = 0; i < grammar::kUnicodeEscapeDigits; ++i) {
            if (!scan::isHex(static_cast<unsigned char>(peek())))
                return invalid(peek(), "in \\u hexadecimal character escape");
            ++p_;
        }
        return true;
    }

    // Settles the byte at p_ that is not plain string content: the closing
    // quote (done is set), an escape, or a control character (an error).
    bool scanSpecial(bool& done) {
        const char c = *p_;
        if (c == '"') {
            ++p_;
            done = true;
            return true;
        }
        if (c != '\\') return invalid(c, "in string literal");
        return scanEscape();
    }

    // Most strings are short names and values that end within their first
    // sixteen bytes: those are read inline, the others out of line.
    [[gnu::always_inline]] bool scanString() {
#if defined(__SSE2__)
        if (end_ - p_ >= 17) {
            const scan::Marks16 m = scan::mark16(p_ + 1);
            const unsigned mask = m.all();
            if ((mask & -mask & m.quote) != 0) {
                p_ += __builtin_ctz(mask) + 2;
                return true;
            }
        }
#endif
        return scanLongString();
    }

    [[gnu::noinline]] bool scanLongString() {
        ++p_;  // opening quote
        bool done = false;
#if defined(__SSE2__)
        // Sixteen bytes at a time, marking quotes, backslashes and control
        // characters; every marked byte of a block is settled before the
        // next load, as escapes come close together in log texts.
        while (end_ - p_ >= 16) {
            const char* block = p_;
            const scan::Marks16 m = scan::mark16(block);
            const unsigned quotes = m.quote;
            unsigned mask = m.all();
            if (mask == 0) {
                p_ = block + 16;
                continue;
            }
            // Most strings simply end: the first marked byte is the quote.
            if ((mask & -mask & quotes) != 0) {
                p_ = block + __builtin_ctz(mask) + 1;
                return true;
            }
            // Escapes come close together in log texts: a long stretch of
            // the string goes 64 bytes at a time when it can.
            if (end_ - block >= 64) {
                p_ = block;
                if (scanEscapedRun()) return true;
                if (p_ != block) continue;
            }
            while (mask != 0) {
                p_ = block + __builtin_ctz(mask);
                if (!scanSpecial(done)) return false;
                if (done) return true;
                // Bytes the escape took are not looked at again.
                const auto used = static_cast<unsigned>(p_ - block);
                if (used >= 16) break;
                mask &= ~0u << used;
            }
            if (mask == 0) p_ = block + 16;
        }
        // The last bytes of the input as one block too, read as the input's
        // last sixteen: a log line's last string ends among them.
        if (p_ != end_ && end_ - begin_ >= 16) {
            const auto skip = static_cast<unsigned>(16 - (end_ - p_));
            const scan::Marks16 m = scan::mark16(end_ - 16);
            const unsigned quotes = m.quote >> skip;
            const unsigned mask = m.all() >> skip;
            if ((mask & -mask & quotes) != 0) {
                p_ += __builtin_ctz(mask) + 1;
                return true;
            }
        }
#endif
        for (;;) {
            while (p_ != end_ && grammar::isPlainContent(static_cast<unsigned char>(*p_))) ++p_;
            if (p_ == end_) return eof();
            if (!scanSpecial(done)) return false;
            if (done) return true;
        }
    }

#if defined(__SSE2__)
    // Scans string content from p_ (not inside an escape) 64 bytes at a
    // time.  True when the string ended (p_ past its closing quote).
    // Otherwise p_ is where the careful path takes over: near the end of the
    // input, or at the start of a block holding a control character or an
    // escape it does not know (the careful path words the message), or at
    // the backslash whose escape spans into such a block.
    bool scanEscapedRun() {
        return scan::escapedRun(p_, end_) == scan::Content::Closed;
    }
#endif

    void skipDigits() {
        while (p_ != end_ && scan::isDigit(static_cast<unsigned char>(*p_))) ++p_;
    }

    bool scanNumber() {
        if (*p_ == '-') {
            ++p_;
            if (!scan::isDigit(static_cast<unsigned char>(peek())))
                return invalid(peek(), "in numeric literal");
        }
        if (*p_ == '0') {
            ++p_;
        } else {
            skipDigits();
        }
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            if (!scan::isDigit(static_cast<unsigned char>(peek())))
                return invalid(peek(), "after decimal point in numeric literal");
            skipDigits();
        }
        if (p_ != end_ && grammar::isExponentMark(*p_)) {
            ++p_;
            if (peek() == '+' || peek() == '-') ++p_;
            if (!scan::isDigit(static_cast<unsigned char>(peek())))
                return invalid(peek(), "in exponent of numeric literal");
            skipDigits();
        }
        return true;
    }

    // The whole word is compared at once; only a word gone wrong is walked
    // byte by byte, for the message.
    template <size_t N>
    [[gnu::always_inline]] bool scanLiteral(const char (&word)[N]) {
        if (end_ - p_ >= static_cast<std::ptrdiff_t>(N - 1) && std::memcmp(p_, word, N - 1) == 0) {
            h_.scalar(p_, p_ + N - 1);
            p_ += N - 1;
            return true;
        }
        return scanWrongLiteral(word);
    }

    [[gnu::noinline]] bool scanWrongLiteral(const char* word) {
        const char* start = p_;
        ++p_;
        for (const char* w = word + 1; *w != '\0'; ++w) {
            if (peek() != *w) {
                const std::string context =
                    std::string("in literal ") + word + " (expecting '" + *w + "')";
                return invalid(peek(), context.c_str());
            }
            ++p_;
        }
        h_.scalar(start, p_);
        return true;
    }

    // After the top-level value only white space may follow.
    bool finishTop() {
        const char* rest = p_;
        for (; p_ != end_; ++p_)
            if (!scan::isSpace(static_cast<unsigned char>(*p_)))
                return invalid(*p_, "after top-level value");
        h_.trailing(rest, end_);
        return true;
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    Handler& h_;
    OpenContainers stack_;
    std::string message_;
};

// Checks that `text` is one JSON value; returns the reader's message, or an
// empty string when it is.
std::string Check(std::string_view text);

}  // namespace tavrik::json
