// A validating JSON re-indenter.  It makes one pass over the text and copies
// every string and number as the bytes it found, so nothing is re-escaped or
// re-formatted; structure is re-laid with two spaces per level.  Its error
// messages are worded like those of the common JSON readers ("invalid
// character 'x' after object key", "unexpected end of JSON input") because
// users see them next to the body that failed.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli-common/utils/utils.h"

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

inline bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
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
        case '\'': return R"('\'')";
        case '"': return R"('\"')";
        case '\\': return R"('\\')";
        case '\a': return R"("\a")";
        case '\b': return R"("\b")";
        case '\f': return R"("\f")";
        case '\n': return R"("\n")";
        case '\r': return R"("\r")";
        case '\t': return R"("\t")";
        case '\v': return R"("\v")";
        default: break;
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
        if constexpr (Emit) out_.reserve(in.size() + in.size() / 2 + 16);
    }

    // Returns the reader's message, or empty text when the input is valid.
    std::string run() {
        skipSpace();
        // Containers are walked with an explicit stack so that deep nesting
        // cannot exhaust the call stack.
        enum class Next { Value, Key, After };
        Next next = Next::Value;
        for (;;) {
            switch (next) {
                case Next::Value: {
                    if (p_ == end_) return eofMessage;
                    unsigned char c = *p_;
                    if (c == '{' || c == '[') {
                        const char close = c == '{' ? '}' : ']';
                        if (stack_.size() >= kMaxDepth) return invalid(c, "exceeded max depth");
                        ++p_;
                        emit(c);
                        skipSpace();
                        if (p_ == end_) return eofMessage;
                        if (*p_ == close) {
                            ++p_;
                            emit(close);
                            next = Next::After;
                            break;
                        }
                        stack_.push_back(static_cast<char>(c));
                        newline();
                        next = c == '{' ? Next::Key : Next::Value;
                        break;
                    }
                    std::string err;
                    if (c == '"') {
                        err = scanString();
                    } else if (c == '-' || isDigit(c)) {
                        err = scanNumber();
                    } else if (c == 't') {
                        err = scanLiteral("true");
                    } else if (c == 'f') {
                        err = scanLiteral("false");
                    } else if (c == 'n') {
                        err = scanLiteral("null");
                    } else {
                        return invalid(c, "looking for beginning of value");
                    }
                    if (!err.empty()) return err;
                    next = Next::After;
                    break;
                }
                case Next::Key: {
                    if (p_ == end_) return eofMessage;
                    if (*p_ != '"') return invalid(*p_, "looking for beginning of object key string");
                    if (std::string err = scanString(); !err.empty()) return err;
                    skipSpace();
                    if (p_ == end_) return eofMessage;
                    if (*p_ != ':') return invalid(*p_, "after object key");
                    ++p_;
                    if constexpr (Emit) out_.append(": ", 2);
                    skipSpace();
                    next = Next::Value;
                    break;
                }
                case Next::After: {
                    if (stack_.empty()) return finishTop();
                    skipSpace();
                    if (p_ == end_) return eofMessage;
                    const bool inObject = stack_.back() == '{';
                    unsigned char c = *p_;
                    if (c == ',') {
                        ++p_;
                        emit(',');
                        newline();
                        skipSpace();
                        next = inObject ? Next::Key : Next::Value;
                    } else if (c == (inObject ? '}' : ']')) {
                        ++p_;
                        stack_.pop_back();
                        newline();
                        emit(c);
                    } else {
                        return invalid(c, inObject ? "after object key:value pair"
                                                   : "after array element");
                    }
                    break;
                }
            }
        }
    }

    std::string& output() { return out_; }

private:
    static constexpr const char* eofMessage = "unexpected end of JSON input";

    static std::string invalid(unsigned char c, const char* context) {
        return "invalid character " + quoteChar(c) + " " + context;
    }

    // Inside a token a missing byte reads as a blank, so a value cut short
    // in its middle is reported by what the blank breaks.
    unsigned char peek() const { return p_ == end_ ? ' ' : static_cast<unsigned char>(*p_); }

    void skipSpace() {
        while (p_ != end_ && isSpace(static_cast<unsigned char>(*p_))) ++p_;
    }

    void emit(unsigned char c) {
        if constexpr (Emit) out_.push_back(static_cast<char>(c));
    }

    void newline() {
        if constexpr (Emit) {
            static constexpr char spaces[] = "                                                                ";
            out_.push_back('\n');
            size_t n = stack_.size() * 2;
            while (n > 0) {
                size_t k = n < sizeof spaces - 1 ? n : sizeof spaces - 1;
                out_.append(spaces, k);
                n -= k;
            }
        }
    }

    void copy(const char* from) {
        if constexpr (Emit) out_.append(from, static_cast<size_t>(p_ - from));
    }

    std::string scanString() {
        const char* start = p_;
        ++p_;  // opening quote
        for (;;) {
            while (p_ != end_ && kString.t[static_cast<unsigned char>(*p_)] == kPlain) ++p_;
            if (p_ == end_) return eofMessage;
            unsigned char c = *p_;
            if (c == '"') {
                ++p_;
                copy(start);
                return {};
            }
            if (c != '\\') return invalid(c, "in string literal");
            ++p_;
            c = peek();
            switch (c) {
                case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                    ++p_;
                    break;
                case 'u':
                    ++p_;
                    for (int i = 0; i < 4; ++i) {
                        if (!isHex(peek()))
                            return invalid(peek(), "in \\u hexadecimal character escape");
                        ++p_;
                    }
                    break;
                default:
                    return invalid(c, "in string escape code");
            }
        }
    }

    std::string scanNumber() {
        const char* start = p_;
        if (*p_ == '-') {
            ++p_;
            if (!isDigit(peek())) return invalid(peek(), "in numeric literal");
        }
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ != end_ && isDigit(static_cast<unsigned char>(*p_))) ++p_;
        }
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            if (!isDigit(peek())) return invalid(peek(), "after decimal point in numeric literal");
            while (p_ != end_ && isDigit(static_cast<unsigned char>(*p_))) ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (peek() == '+' || peek() == '-') ++p_;
            if (!isDigit(peek())) return invalid(peek(), "in exponent of numeric literal");
            while (p_ != end_ && isDigit(static_cast<unsigned char>(*p_))) ++p_;
        }
        copy(start);
        return {};
    }

    std::string scanLiteral(const char* word) {
        const char* start = p_;
        ++p_;
        for (const char* w = word + 1; *w != '\0'; ++w) {
            if (peek() != static_cast<unsigned char>(*w))
                return invalid(peek(), (std::string("in literal ") + word + " (expecting '" + *w +
                                        "')").c_str());
            ++p_;
        }
        copy(start);
        return {};
    }

    // After the top-level value only white space may follow; it is kept.
    std::string finishTop() {
        const char* rest = p_;
        for (; p_ != end_; ++p_)
            if (!isSpace(static_cast<unsigned char>(*p_)))
                return invalid(static_cast<unsigned char>(*p_), "after top-level value");
        if constexpr (Emit) out_.append(rest, static_cast<size_t>(end_ - rest));
        return {};
    }

    const char* p_;
    const char* end_;
    std::vector<char> stack_;
    std::string out_;
};

}  // namespace

Result<std::string> PrettyJSON(std::string_view body) {
    Indenter<true> indenter(body);
    std::string message = indenter.run();
    if (!message.empty()) {
        std::string text = "JSON parse error. Body: ";
        text.append(body);
        text += ": ";
        text += message;
        return Error(std::move(text));
    }
    return std::move(indenter.output());
}

Error ValidateJSON(std::string_view body) {
    Indenter<false> indenter(body);
    std::string message = indenter.run();
    if (!message.empty()) return Error(std::move(message));
    return {};
}

}  // namespace tavrik::utils
