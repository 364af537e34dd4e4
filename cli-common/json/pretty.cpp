// The re-indenter: one pass of the lexer, copying every string and number
// as the bytes it found, so nothing is re-escaped or re-formatted; structure
// is re-laid with two spaces per level.

#include "cli-common/json/pretty.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>

#include "cli-common/json/lexer.h"

namespace tavrik::json {

namespace {

// Collects the whole output in one string.  Large outputs live in fresh
// memory whose page faults would cost more than the re-indenting itself;
// huge pages make them few.  The string is sized (and so zero-filled) a
// slice at a time just ahead of the writer, while the slice is still in
// cache, rather than all at once.
class StringOut {
public:
    explicit StringOut(size_t inputSize) {
        // Compact input typically grows to about twice its size when laid
        // out; deeper nesting grows the buffer later.
        allocate(out_, inputSize * 5 / 2 + 64);
        w_ = wend_ = out_.data();
    }

    char* claim(size_t n) {
        if (static_cast<size_t>(wend_ - w_) < n) grow(n);
        return w_;
    }
    void commit(char* w) { w_ = w; }
    void append(const char* p, size_t n) {
        char* w = claim(n);
        std::memcpy(w, p, n);
        w_ = w + n;
    }

    std::string take() {
        out_.resize(static_cast<size_t>(w_ - out_.data()));
        return std::move(out_);
    }

private:
    static constexpr size_t kSlice = 256 << 10;

    static void allocate(std::string& s, size_t capacity) {
        s.reserve(capacity);
#if defined(MADV_HUGEPAGE)
        constexpr uintptr_t kHuge = 2u << 20;
        const auto start = reinterpret_cast<uintptr_t>(s.data());
        const auto begin = (start + kHuge - 1) & ~(kHuge - 1);
        const auto end = (start + capacity) & ~(kHuge - 1);
        if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
    }

    // Kept out of line, so that the claims on the hot path stay small enough
    // to be inlined.
    [[gnu::noinline]] void grow(size_t n) {
        const size_t used = static_cast<size_t>(w_ - out_.data());
        if (used + n > out_.capacity()) {
            std::string bigger;
            allocate(bigger, std::max(out_.capacity() * 2, used + n));
            bigger.assign(out_.data(), used);
            out_.swap(bigger);
        }
        // Within the capacity: the buffer does not move.
        out_.resize(std::min(used + std::max(n, kSlice), out_.capacity()));
        w_ = out_.data() + used;
        wend_ = out_.data() + out_.size();
    }

    std::string out_;
    char* w_ = nullptr;
    char* wend_ = nullptr;
};

// Hands the output to a stream through one fixed buffer.
class StreamOut {
public:
    // Holds the deepest indentation (two bytes a level) with room to spare.
    static constexpr size_t kBuffer = 64 << 10;
    static_assert(kBuffer > 2 * kMaxDepth + 16);

    explicit StreamOut(std::ostream& out) : out_(out), buf_(new char[kBuffer]) { w_ = buf_.get(); }
    ~StreamOut() { flush(); }

    // n never exceeds the indentation of the deepest level plus a few bytes.
    char* claim(size_t n) {
        if (static_cast<size_t>(buf_.get() + kBuffer - w_) < n) flush();
        return w_;
    }
    void commit(char* w) { w_ = w; }
    void append(const char* p, size_t n) {
        if (static_cast<size_t>(buf_.get() + kBuffer - w_) >= n) {
            std::memcpy(w_, p, n);
            w_ += n;
            return;
        }
        // A long string or number goes out directly, not through the buffer.
        flush();
        if (n < kBuffer / 2) {
            std::memcpy(w_, p, n);
            w_ += n;
            return;
        }
        out_.write(p, static_cast<std::streamsize>(n));
    }
    void flush() {
        const auto n = static_cast<std::streamsize>(w_ - buf_.get());
        if (n > 0) out_.write(buf_.get(), n);
        w_ = buf_.get();
    }

private:
    std::ostream& out_;
    std::unique_ptr<char[]> buf_;
    char* w_;
};

template <class Out>
class Indenter {
public:
    Indenter(Out& out, std::string_view body) : out_(out), bodyEnd_(body.data() + body.size()) {}
    void attach(const Lexer<Indenter>& lexer) { lexer_ = &lexer; }

    void scalar(const char* begin, const char* end) { copy(begin, end, 0); }
    void key(const char* begin, const char* end) { copy(begin, end, 2); }
    void open(char c, const char*) { breakLine(c, 0); }
    void empty(char c, const char*, const char*) {
        char* w = out_.claim(2);
        w[0] = c;
        w[1] = c == '{' ? '}' : ']';
        out_.commit(w + 2);
    }
    void close(char c, const char*) { breakLine(0, c); }
    void comma() { breakLine(',', 0); }
    void trailing(const char* begin, const char* end) {
        out_.append(begin, static_cast<size_t>(end - begin));
    }

private:
    // Most tokens are short: they go as one fixed sixteen-byte copy, which
    // the compiler makes two moves instead of a call, reading on into the
    // body after the token and writing into room that the next token
    // overwrites.  A key takes its ": " along.
    void copy(const char* begin, const char* end, size_t colon) {
        const auto n = static_cast<size_t>(end - begin);
        if (n <= 16 && bodyEnd_ - begin >= 16) {
            char* w = out_.claim(18);
            std::memcpy(w, begin, 16);
            std::memcpy(w + n, ": ", 2);
            out_.commit(w + n + colon);
            return;
        }
        out_.append(begin, n);
        if (colon != 0) out_.append(": ", 2);
    }
    // A line break and the indentation of the current depth, with the byte
    // `before` ahead of it and `after` behind it when they are not zero.
    // Up to fifteen levels go as one fixed copy, like short tokens.
    void breakLine(char before, char after) {
        static constexpr char kBreak[33] = "\n                               ";
        const size_t n = lexer_->depth() * 2;
        const size_t lead = before != 0 ? 1 : 0;
        if (n < 32) {
            char* w = out_.claim(34);
            w[0] = before;
            std::memcpy(w + lead, kBreak, 32);
            w += lead + n + 1;
            *w = after;
            out_.commit(w + (after != 0 ? 1 : 0));
            return;
        }
        char* w = out_.claim(n + 3);
        w[0] = before;
        w += lead;
        *w = '\n';
        std::memset(w + 1, ' ', n);
        w += n + 1;
        *w = after;
        out_.commit(w + (after != 0 ? 1 : 0));
    }

    Out& out_;
    const char* bodyEnd_;
    const Lexer<Indenter>* lexer_ = nullptr;
};

// Runs the indenter over `body` into `out`; returns the reader's message on
// failure, an empty string otherwise.
template <class Out>
std::string indent(std::string_view body, Out& out) {
    Indenter<Out> indenter(out, body);
    Lexer<Indenter<Out>> lexer(body, indenter);
    indenter.attach(lexer);
    if (lexer.run()) return {};
    return lexer.message();
}

Error parseError(std::string_view body, const std::string& message) {
    std::string text = "JSON parse error. Body: ";
    text.append(body);
    text += ": ";
    text += message;
    return Error(std::move(text));
}

}  // namespace

Result<std::string> PrettyJSON(std::string_view body) {
    // One pass: the output is only handed over when the whole body was valid.
    StringOut out(body.size());
    std::string message = indent(body, out);
    if (!message.empty()) return parseError(body, message);
    return out.take();
}

Error WritePrettyJSON(std::string_view body, std::ostream& out) {
    std::string message = Check(body);
    if (!message.empty()) return parseError(body, message);
    StreamOut stream(out);
    message = indent(body, stream);
    return {};
}

Error ValidateJSON(std::string_view body) {
    std::string message = Check(body);
    if (!message.empty()) return Error(std::move(message));
    return {};
}

}  // namespace tavrik::json
