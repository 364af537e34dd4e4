// A validating JSON re-indenter.  It makes one pass over the text and copies
// every string and number as the bytes it found, so nothing is re-escaped or
// re-formatted; structure is re-laid with two spaces per level.  Its error
// messages are worded like those of the common JSON readers ("invalid
// character 'x' after object key", "unexpected end of JSON input") because
// users see them next to the body that failed.

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli-common/utils/utils.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrik::utils {

namespace {

// Deeper nesting is refused rather than risk huge outputs from tiny inputs.
constexpr size_t kMaxDepth = 10000;

enum CharClass : std::uint8_t { kPlain = 0, kStop = 1 };

// In a string, only the quote, the backslash and control characters need a
// closer look.
struct StringTable {
    std::uint8_t t[256];
    constexpr StringTable() : t() {
        for (int c = 0; c < 256; ++c) t[c] = (c < 0x20 || c == '"' || c == '\\') ? kStop : kPlain;
    }
};
constexpr StringTable kString;

inline bool isSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
inline bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
inline bool isHex(unsigned char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void appendUTF8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// How an offending byte is shown inside an error message.
std::string quoteChar(unsigned char c) {
    static const char hex[] = "0123456789abcdef";
    switch (c) {
        case '\'':
            return R"('\'')";
        case '"':
            return R"('\"')";
        case '\\':
            return R"('\\')";
        case '\a':
            return R"("\a")";
        case '\b':
            return R"("\b")";
        case '\f':
            return R"("\f")";
        case '\n':
            return R"("\n")";
        case '\r':
            return R"("\r")";
        case '\t':
            return R"("\t")";
        case '\v':
            return R"("\v")";
        default:
            break;
    }
    if (c < 0x20 || c == 0x7F) return std::string("\"\\x") + hex[c >> 4] + hex[c & 15] + "\"";
    std::string out = "'";
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c <= 0xA0 || c == 0xAD) {
        // A lone byte from outside ASCII is named by the code point it would
        // have in Latin-1; the unprintable ones are spelled out.
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    } else {
        appendUTF8(out, c);
    }
    out += '\'';
    return out;
}

template <bool Emit>
class Indenter {
public:
    explicit Indenter(std::string_view in) : p_(in.data()), end_(in.data() + in.size()) {
        if constexpr (Emit) {
            // Compact input typically grows to about twice its size when
            // laid out; deeper nesting grows the buffer later.
            allocate(out_, in.size() * 5 / 2 + 64);
            w_ = wend_ = out_.data();
        }
    }

    // Returns false with message() set when the input is not one JSON value.
    bool run() {
        skipSpace();
        // Containers are walked with an explicit stack so that deep nesting
        // cannot exhaust the call stack.
    value:
        if (p_ == end_) return eof();
        switch (static_cast<unsigned char>(*p_)) {
            case '{':
            case '[': {
                const char open = *p_;
                const char close = open == '{' ? '}' : ']';
                if (stack_.size() >= kMaxDepth) return invalid(open, "exceeded max depth");
                ++p_;
                skipSpace();
                if (p_ == end_) return eof();
                if (*p_ == close) {
                    ++p_;
                    put2(open, close);
                    goto after;
                }
                put(open);
                stack_.push_back(open);
                newline();
                if (open == '[') goto value;
                goto key;
            }
            case '"':
                if (!scanString()) return false;
                goto after;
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
            case '9':
                if (!scanNumber()) return false;
                goto after;
            case 't':
                if (!scanLiteral("true")) return false;
                goto after;
            case 'f':
                if (!scanLiteral("false")) return false;
                goto after;
            case 'n':
                if (!scanLiteral("null")) return false;
                goto after;
            default:
                return invalid(*p_, "looking for beginning of value");
        }
    key:
        if (p_ == end_) return eof();
        if (*p_ != '"') return invalid(*p_, "looking for beginning of object key string");
        if (!scanString()) return false;
        skipSpace();
        if (p_ == end_) return eof();
        if (*p_ != ':') return invalid(*p_, "after object key");
        ++p_;
        put2(':', ' ');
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
                put(',');
                newline();
                skipSpace();
                if (inObject) goto key;
                goto value;
            }
            if (c == (inObject ? '}' : ']')) {
                ++p_;
                stack_.pop_back();
                newline();
                put(c);
                goto after;
            }
            return invalid(c, inObject ? "after object key:value pair" : "after array element");
        }
    }

    const std::string& message() const { return message_; }
    std::string take() {
        out_.resize(static_cast<size_t>(w_ - out_.data()));
        return std::move(out_);
    }

private:
    bool eof() {
        message_ = "unexpected end of JSON input";
        return false;
    }
    bool invalid(char c, const char* context) {
        message_ = "invalid character " + quoteChar(static_cast<unsigned char>(c)) + " " + context;
        return false;
    }

    // Inside a token a missing byte reads as a blank, so a value cut short
    // in its middle is reported by what the blank breaks.
    char peek() const { return p_ == end_ ? ' ' : *p_; }

    void skipSpace() {
        while (p_ != end_ && isSpace(static_cast<unsigned char>(*p_))) ++p_;
    }

    // Large outputs live in fresh memory whose page faults would cost more
    // than the re-indenting itself; huge pages make them few.  The string is
    // sized (and so zero-filled) a slice at a time just ahead of the writer,
    // while the slice is still in cache, rather than all at once.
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

    void reserve(size_t n) {
        if (static_cast<size_t>(wend_ - w_) >= n) return;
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
    void put(char c) {
        if constexpr (Emit) {
            reserve(1);
            *w_++ = c;
        }
    }
    void put2(char a, char b) {
        if constexpr (Emit) {
            reserve(2);
            w_[0] = a;
            w_[1] = b;
            w_ += 2;
        }
    }
    void newline() {
        if constexpr (Emit) {
            const size_t n = stack_.size() * 2;
            reserve(n + 1);
            *w_ = '\n';
            std::memset(w_ + 1, ' ', n);
            w_ += n + 1;
        }
    }
    void copy(const char* from) {
        if constexpr (Emit) {
            const size_t n = static_cast<size_t>(p_ - from);
            reserve(n);
            std::memcpy(w_, from, n);
            w_ += n;
        }
    }

    // Moves p_ to the next quote, backslash or control character, or to the end.
    void skipPlainStringBytes() {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
        const __m128i controlLimit = _mm_set1_epi8(static_cast<char>(0x20 ^ 0x80));
        while (end_ - p_ >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
            const __m128i hit =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                             _mm_cmplt_epi8(_mm_xor_si128(v, flip), controlLimit));
            const int mask = _mm_movemask_epi8(hit);
            if (mask != 0) {
                p_ += __builtin_ctz(static_cast<unsigned>(mask));
                return;
            }
            p_ += 16;
        }
#endif
        while (p_ != end_ && kString.t[static_cast<unsigned char>(*p_)] == kPlain) ++p_;
    }

    bool scanString() {
        const char* start = p_;
        ++p_;  // opening quote
        for (;;) {
            skipPlainStringBytes();
            if (p_ == end_) return eof();
            const char c = *p_;
            if (c == '"') {
                ++p_;
                copy(start);
                return true;
            }
            if (c != '\\') return invalid(c, "in string literal");
            ++p_;
            switch (peek()) {
                case '"':
                case '\\':
                case '/':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't':
                    ++p_;
                    break;
                case 'u':
                    ++p_;
                    for (int i = 0; i < 4; ++i) {
                        if (!isHex(static_cast<unsigned char>(peek())))
                            return invalid(peek(), "in \\u hexadecimal character escape");
                        ++p_;
                    }
                    break;
                default:
                    return invalid(peek(), "in string escape code");
            }
        }
    }

    void skipDigits() {
        while (p_ != end_ && isDigit(static_cast<unsigned char>(*p_))) ++p_;
    }

    bool scanNumber() {
        const char* start = p_;
        if (*p_ == '-') {
            ++p_;
            if (!isDigit(static_cast<unsigned char>(peek())))
                return invalid(peek(), "in numeric literal");
        }
        if (*p_ == '0') {
            ++p_;
        } else {
            skipDigits();
        }
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            if (!isDigit(static_cast<unsigned char>(peek())))
                return invalid(peek(), "after decimal point in numeric literal");
            skipDigits();
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (peek() == '+' || peek() == '-') ++p_;
            if (!isDigit(static_cast<unsigned char>(peek())))
                return invalid(peek(), "in exponent of numeric literal");
            skipDigits();
        }
        copy(start);
        return true;
    }

    bool scanLiteral(const char* word) {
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
        copy(start);
        return true;
    }

    // After the top-level value only white space may follow; it is kept.
    bool finishTop() {
        const char* rest = p_;
        for (; p_ != end_; ++p_)
            if (!isSpace(static_cast<unsigned char>(*p_)))
                return invalid(*p_, "after top-level value");
        p_ = end_;
        copy(rest);
        return true;
    }

    const char* p_;
    const char* end_;
    std::vector<char> stack_;
    std::string message_;
    std::string out_;
    char* w_ = nullptr;
    char* wend_ = nullptr;
};

}  // namespace

Result<std::string> PrettyJSON(std::string_view body) {
    Indenter<true> indenter(body);
    if (!indenter.run()) {
        std::string text = "JSON parse error. Body: ";
        text.append(body);
        text += ": ";
        text += indenter.message();
        return Error(std::move(text));
    }
    return indenter.take();
}

Error ValidateJSON(std::string_view body) {
    Indenter<false> indenter(body);
    if (!indenter.run()) return Error(indenter.message());
    return {};
}

}  // namespace tavrik::utils
