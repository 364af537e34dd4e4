// The re-indenter: one pass over the body (indent.h), copying every string
// and number as the bytes it found, so nothing is re-escaped or re-formatted;
// structure is re-laid with two spaces per level.

#include "cli-common/json/pretty.h"

#if __has_include(<sys/mman.h>)  // huge pages: a Linux matter
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>

#include "cli-common/json/indent.h"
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

    indent::Window window() const { return {w_, wend_}; }
    indent::Window refill(char* w, size_t n) {
        w_ = w;
        if (static_cast<size_t>(wend_ - w_) < n) grow(n);
        return window();
    }
    indent::Window write(char* w, const char* p, size_t n) {
        refill(w, n);
        std::memcpy(w_, p, n);
        w_ += n;
        return window();
    }
    void finish(char* w) { w_ = w; }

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

    indent::Window window() const { return {w_, buf_.get() + kBuffer}; }
    // n never exceeds the indentation of the deepest level plus a few bytes.
    indent::Window refill(char* w, size_t n) {
        w_ = w;
        if (static_cast<size_t>(buf_.get() + kBuffer - w_) < n) flush();
        return window();
    }
    indent::Window write(char* w, const char* p, size_t n) {
        w_ = w;
        append(p, n);
        return window();
    }
    void finish(char* w) { w_ = w; }

private:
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
    if (!indent::Run(body, out)) return parseError(body, Check(body));
    return out.take();
}

Error WritePrettyJSON(std::string_view body, std::ostream& out) {
    std::string message = Check(body);
    if (!message.empty()) return parseError(body, message);
    StreamOut stream(out);
    // The check above accepted the body, and the pass accepts what it does.
    [[maybe_unused]] const bool laidOut = indent::Run(body, stream);
    return {};
}

Error ValidateJSON(std::string_view body) {
    std::string message = Check(body);
    if (!message.empty()) return Error(std::move(message));
    return {};
}

}  // namespace tavrik::json
