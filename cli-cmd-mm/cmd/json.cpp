// A JSON reader with the decoding rules the log renderer depends on: every
// number is a double (so 7 and 7.0 print alike), the last of duplicate object
// members wins, and bad UTF-8 inside strings is replaced by U+FFFD instead of
// rejecting a whole log line.  Messages follow the usual JSON reader wording
// ("invalid character 'x' looking for beginning of value").

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli-cmd-mm/cmd/internal.h"

namespace tavrik::mm {

namespace {

// Deeper documents are refused rather than risking the stack.
constexpr int maxNestingDepth = 10000;

std::string quoteChar(unsigned char c) {
    switch (c) {
        case '\'':
            return "'\\''";
        case '"':
            return "'\"'";
        case '\a':
            return "'\\a'";
        case '\b':
            return "'\\b'";
        case '\f':
            return "'\\f'";
        case '\n':
            return "'\\n'";
        case '\r':
            return "'\\r'";
        case '\t':
            return "'\\t'";
        case '\v':
            return "'\\v'";
        case '\\':
            return "'\\\\'";
        default:
            break;
    }
    static const char hex[] = "0123456789abcdef";
    if (c < 0x20 || c == 0x7F) return std::string("'\\x") + hex[c >> 4] + hex[c & 15] + "'";
    if (c < 0x80) return std::string("'") + char(c) + "'";
    // A byte outside ASCII is shown as the Latin-1 character of that value.
    return std::string("'") + char(0xC0 | (c >> 6)) + char(0x80 | (c & 0x3F)) + "'";
}

void appendUTF8(std::string& out, char32_t r) {
    if (r < 0x80) {
        out += char(r);
    } else if (r < 0x800) {
        out += char(0xC0 | (r >> 6));
        out += char(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
        out += char(0xE0 | (r >> 12));
        out += char(0x80 | ((r >> 6) & 0x3F));
        out += char(0x80 | (r & 0x3F));
    } else {
        out += char(0xF0 | (r >> 18));
        out += char(0x80 | ((r >> 12) & 0x3F));
        out += char(0x80 | ((r >> 6) & 0x3F));
        out += char(0x80 | (r & 0x3F));
    }
}

constexpr char32_t replacementChar = 0xFFFD;

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when the
// first byte does not begin one (overlong forms, surrogates and values
// above U+10FFFF are invalid).
size_t validUTF8Length(std::string_view s) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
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

class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    Error error() const { return err_; }
    bool failed() const { return static_cast<bool>(err_); }

    void skipSpace() {
        while (p_ < s_.size()) {
            char c = s_[p_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++p_;
        }
    }
    bool atEnd() const { return p_ >= s_.size(); }
    size_t pos() const { return p_; }
    char peek() const { return s_[p_]; }

    bool fail(const std::string& message) {
        if (!err_) err_ = Error(message);
        return false;
    }
    bool unexpected(const char* context) {
        if (atEnd()) return fail("unexpected end of JSON input");
        return fail("invalid character " + quoteChar(static_cast<unsigned char>(peek())) + " " +
                    context);
    }

    // After the top-level value only white space may follow.
    bool finish() {
        skipSpace();
        if (!atEnd()) return unexpected("after top-level value");
        return true;
    }

    // Reads one value into `out`.  Containers are tracked on an explicit
    // stack rather than by recursion, so that a deeply nested line cannot
    // exhaust the call stack; `depth` is the nesting the caller is already at.
    bool value(JsonValue& out, int depth = 0) {
        struct Frame {
            JsonValue* container;
            bool isObject;
        };
        std::vector<Frame> stack;
        JsonValue* slot = &out;
        auto open = [&](bool isObject) {
            if (depth + static_cast<int>(stack.size()) >= maxNestingDepth)
                return fail("exceeded max depth");
            ++p_;
            if (isObject)
                slot->v = JsonObject{};
            else
                slot->v = JsonArray{};
            stack.push_back({slot, isObject});
            return true;
        };
        // Points `slot` at the next member's value, having read its key.
        auto nextMember = [&](JsonObject& obj) {
            std::string key;
            if (!memberKey(key)) return false;
            // The last of duplicate members wins.
            slot = &obj[std::move(key)];
            slot->v = nullptr;
            return true;
        };

        for (;;) {
            // Read a value into *slot, or open a container.
            skipSpace();
            if (atEnd()) return fail("unexpected end of JSON input");
            bool opened = false;
            switch (peek()) {
                case '{': {
                    if (!open(true)) return false;
                    auto& obj = std::get<JsonObject>(slot->v);
                    skipSpace();
                    if (!atEnd() && peek() == '}') {
                        ++p_;
                        stack.pop_back();
                        break;
                    }
                    if (!nextMember(obj)) return false;
                    opened = true;
                    break;
                }
                case '[': {
                    if (!open(false)) return false;
                    auto& arr = std::get<JsonArray>(slot->v);
                    skipSpace();
                    if (!atEnd() && peek() == ']') {
                        ++p_;
                        stack.pop_back();
                        break;
                    }
                    slot = &arr.emplace_back();
                    opened = true;
                    break;
                }
                case '"': {
                    std::string str;
                    if (!string(str)) return false;
                    slot->v = std::move(str);
                    break;
                }
                case 't':
                    slot->v = true;
                    if (!literal("true")) return false;
                    break;
                case 'f':
                    slot->v = false;
                    if (!literal("false")) return false;
                    break;
                case 'n':
                    slot->v = nullptr;
                    if (!literal("null")) return false;
                    break;
                default: {
                    double d = 0;
                    if (!number(d)) return false;
                    slot->v = d;
                    break;
                }
            }
            if (opened) continue;

            // A value is complete: close containers until one wants more.
            for (;;) {
                if (stack.empty()) return true;
                Frame& top = stack.back();
                skipSpace();
                if (top.isObject) {
                    if (atEnd()) return unexpected("after object key:value pair");
                    if (peek() == ',') {
                        ++p_;
                        if (!nextMember(std::get<JsonObject>(top.container->v))) return false;
                        break;
                    }
                    if (peek() != '}') return unexpected("after object key:value pair");
                } else {
                    if (atEnd()) return unexpected("after array element");
                    if (peek() == ',') {
                        ++p_;
                        slot = &std::get<JsonArray>(top.container->v).emplace_back();
                        break;
                    }
                    if (peek() != ']') return unexpected("after array element");
                }
                ++p_;
                stack.pop_back();
            }
        }
    }

    // Reads a member's key and the colon after it.
    bool memberKey(std::string& key) {
        skipSpace();
        if (atEnd() || peek() != '"')
            return unexpected("looking for beginning of object key string");
        if (!string(key)) return false;
        skipSpace();
        if (atEnd() || peek() != ':') return unexpected("after object key");
        ++p_;
        return true;
    }

    // Walks an object's members; `member(key)` reads the value that follows
    // the colon.
    template <class F>
    bool object(int /*depth*/, F&& member) {
        ++p_;  // '{'
        skipSpace();
        if (!atEnd() && peek() == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            std::string key;
            if (!memberKey(key)) return false;
            if (!member(std::move(key))) return false;
            skipSpace();
            if (atEnd()) return unexpected("after object key:value pair");
            if (peek() == ',') {
                ++p_;
                continue;
            }
            if (peek() == '}') {
                ++p_;
                return true;
            }
            return unexpected("after object key:value pair");
        }
    }

    bool string(std::string& out) {
        ++p_;  // opening quote
        for (;;) {
            // Copy the plain run in one go.
            size_t start = p_;
            while (p_ < s_.size()) {
                unsigned char c = s_[p_];
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++p_;
            }
            out.append(s_.data() + start, p_ - start);
            if (atEnd()) return fail("unexpected end of JSON input");
            unsigned char c = s_[p_];
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20) return unexpected("in string literal");
            if (c >= 0x80) {
                size_t n = validUTF8Length(s_.substr(p_));
                if (n == 0) {
                    appendUTF8(out, replacementChar);
                    ++p_;
                } else {
                    out.append(s_.data() + p_, n);
                    p_ += n;
                }
                continue;
            }
            // Backslash.
            ++p_;
            if (atEnd()) return fail("unexpected end of JSON input");
            char e = s_[p_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    char32_t r;
                    if (!hex4(r)) return false;
                    if (r >= 0xD800 && r < 0xDC00) {
                        // A high surrogate pairs only with an escaped low
                        // one that follows at once; otherwise it stands
                        // alone and is replaced.
                        char32_t lo = 0;
                        if (p_ + 6 <= s_.size() && s_[p_] == '\\' && s_[p_ + 1] == 'u' &&
                            parseHex4(s_.substr(p_ + 2, 4), lo) && lo >= 0xDC00 && lo < 0xE000) {
                            r = 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00);
                            p_ += 6;
                        } else {
                            r = replacementChar;
                        }
                    } else if (r >= 0xDC00 && r < 0xE000) {
                        r = replacementChar;
                    }
                    appendUTF8(out, r);
                    break;
                }
                default:
                    --p_;
                    return unexpected("in string escape code");
            }
        }
    }

    // Checks one value without building it: what value() would refuse, this
    // refuses too.
    bool skipValue(int depth = 0) {
        std::vector<bool> stack;  // true: inside an object
        auto member = [&] {
            skipSpace();
            if (atEnd() || peek() != '"')
                return unexpected("looking for beginning of object key string");
            if (!skipString()) return false;
            skipSpace();
            if (atEnd() || peek() != ':') return unexpected("after object key");
            ++p_;
            return true;
        };
        for (;;) {
            skipSpace();
            if (atEnd()) return fail("unexpected end of JSON input");
            bool opened = false;
            char c = peek();
            if (c == '{' || c == '[') {
                if (depth + static_cast<int>(stack.size()) >= maxNestingDepth)
                    return fail("exceeded max depth");
                ++p_;
                stack.push_back(c == '{');
                skipSpace();
                if (!atEnd() && peek() == (c == '{' ? '}' : ']')) {
                    ++p_;
                    stack.pop_back();
                } else {
                    if (c == '{' && !member()) return false;
                    opened = true;
                }
            } else if (c == '"') {
                if (!skipString()) return false;
            } else if (c == 't') {
                if (!literal("true")) return false;
            } else if (c == 'f') {
                if (!literal("false")) return false;
            } else if (c == 'n') {
                if (!literal("null")) return false;
            } else {
                double d;
                if (!number(d)) return false;
            }
            if (opened) continue;
            for (;;) {
                if (stack.empty()) return true;
                bool isObject = stack.back();
                skipSpace();
                const char* context =
                    isObject ? "after object key:value pair" : "after array element";
                if (atEnd()) return unexpected(context);
                if (peek() == ',') {
                    ++p_;
                    if (isObject && !member()) return false;
                    break;
                }
                if (peek() != (isObject ? '}' : ']')) return unexpected(context);
                ++p_;
                stack.pop_back();
            }
        }
    }

    // Checks a string literal without decoding it: what string() would
    // refuse, this refuses too.
    bool skipString() {
        ++p_;  // opening quote
        for (;;) {
            while (p_ < s_.size()) {
                unsigned char c = s_[p_];
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++p_;
            }
            if (atEnd()) return fail("unexpected end of JSON input");
            unsigned char c = s_[p_];
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20) return unexpected("in string literal");
            ++p_;  // backslash
            if (atEnd()) return fail("unexpected end of JSON input");
            switch (s_[p_]) {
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
                case 'u': {
                    ++p_;
                    char32_t r;
                    if (!hex4(r)) return false;
                    break;
                }
                default:
                    return unexpected("in string escape code");
            }
        }
    }

private:
    static bool parseHex4(std::string_view h, char32_t& r) {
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
            r = r * 16 + d;
        }
        return true;
    }

    bool hex4(char32_t& r) {
        r = 0;
        for (int i = 0; i < 4; ++i) {
            if (atEnd()) return fail("unexpected end of JSON input");
            char c = peek();
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return unexpected("in \\u hexadecimal character escape");
            r = r * 16 + d;
            ++p_;
        }
        return true;
    }

    bool literal(std::string_view word) {
        for (size_t i = 0; i < word.size(); ++i, ++p_) {
            if (atEnd()) return fail("unexpected end of JSON input");
            if (peek() != word[i]) {
                if (i == 0) return unexpected("looking for beginning of value");
                return unexpected((std::string("in literal ") + std::string(word) +
                                   " (expecting '" + word[i] + "')")
                                      .c_str());
            }
        }
        return true;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    bool number(double& out) {
        size_t start = p_;
        if (peek() == '-') {
            ++p_;
            if (atEnd()) return fail("unexpected end of JSON input");
            if (!isDigit(peek())) return unexpected("in numeric literal");
        } else if (!isDigit(peek())) {
            return unexpected("looking for beginning of value");
        }
        if (peek() == '0') {
            ++p_;
        } else {
            while (!atEnd() && isDigit(peek())) ++p_;
        }
        if (!atEnd() && peek() == '.') {
            ++p_;
            if (atEnd()) return fail("unexpected end of JSON input");
            if (!isDigit(peek())) return unexpected("after decimal point in numeric literal");
            while (!atEnd() && isDigit(peek())) ++p_;
        }
        if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
            ++p_;
            if (!atEnd() && (peek() == '+' || peek() == '-')) ++p_;
            if (atEnd()) return fail("unexpected end of JSON input");
            if (!isDigit(peek())) return unexpected("in exponent of numeric literal");
            while (!atEnd() && isDigit(peek())) ++p_;
        }
        std::string_view lit = s_.substr(start, p_ - start);
        auto [ptr, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), out);
        if (ec == std::errc::result_out_of_range) {
            // Tiny values round to zero or a subnormal, as a parser of
            // doubles does; only values beyond the largest double fail.
            std::string copy(lit);
            out = std::strtod(copy.c_str(), nullptr);
            if (std::isinf(out))
                return fail("cannot decode number " + copy + " into a 64-bit floating-point value");
        } else if (ec != std::errc() || ptr != lit.data() + lit.size()) {
            return fail("cannot decode number " + std::string(lit));
        }
        return true;
    }

    std::string_view s_;
    size_t p_ = 0;
    Error err_;
};

}  // namespace

JsonValue::~JsonValue() {
    auto isContainer = [](const JsonValue& x) { return x.v.index() >= 4; };
    if (!isContainer(*this)) return;
    std::vector<JsonValue> pending;
    // Moves the nested containers out, leaving only flat values behind.
    auto drain = [&](JsonValue& x) {
        if (auto* a = std::get_if<JsonArray>(&x.v)) {
            for (auto& c : *a)
                if (isContainer(c)) pending.push_back(std::move(c));
            a->clear();
        } else if (auto* o = std::get_if<JsonObject>(&x.v)) {
            for (auto& [k, c] : *o)
                if (isContainer(c)) pending.push_back(std::move(c));
            o->clear();
        }
    };
    drain(*this);
    while (!pending.empty()) {
        JsonValue cur = std::move(pending.back());
        pending.pop_back();
        drain(cur);
    }
}

bool scanEntry(std::string_view line, LogEntry& entry) {
    entry.members.clear();
    entry.ownedKeys.clear();
    Reader r(line);
    r.skipSpace();
    if (r.atEnd()) return false;
    if (r.peek() == 'n') return r.skipValue() && r.finish();  // null: no fields
    if (r.peek() != '{') return false;
    bool ok = r.object(0, [&](std::string key) {
        r.skipSpace();
        size_t start = r.pos();
        if (!r.skipValue(1)) return false;
        std::string_view name;
        // Keys are short; most need no copy beyond the one object() made.
        entry.ownedKeys.push_back(std::move(key));
        name = entry.ownedKeys.back();
        entry.members.push_back({name, line.substr(start, r.pos() - start)});
        return true;
    });
    return ok && r.finish();
}

const std::string_view* LogEntry::find(std::string_view key) const {
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        if (it->key == key) return &it->value;
    return nullptr;
}

std::string decodeString(std::string_view literal) {
    std::string out;
    Reader r(literal);
    r.string(out);
    return out;
}

Result<JsonValue> decodeJson(std::string_view text) {
    Reader r(text);
    JsonValue v;
    if (!r.value(v) || !r.finish()) return r.error();
    return v;
}

void decodeLogText(std::string_view literal, std::string& out) {
    out.clear();
    Reader r(literal);
    r.string(out);
}

Result<logResults> decodeLogResults(std::string_view text) {
    Reader r(text);
    logResults results;
    // A value of the wrong kind does not stop the reading: a syntax error
    // further on is what gets reported, as for any JSON reader that checks
    // the whole document first.
    Error typeErr;
    auto mismatch = [&](const std::string& message) {
        if (!typeErr) typeErr = Error(message);
    };
    auto kindOf = [](const JsonValue& v) -> const char* {
        switch (v.v.index()) {
            case 0:
                return "null";
            case 1:
                return "bool";
            case 2:
                return "number";
            case 3:
                return "string";
            case 4:
                return "array";
            default:
                return "object";
        }
    };

    r.skipSpace();
    if (r.atEnd()) return Error("unexpected end of JSON input");
    if (r.peek() == '{') {
        bool ok = r.object(0, [&](std::string key) {
            if (key != "logs") {
                JsonValue ignored;
                return r.value(ignored, 1);
            }
            r.skipSpace();
            if (r.atEnd()) return r.fail("unexpected end of JSON input");
            if (r.peek() != '{') {
                JsonValue v;
                if (!r.value(v, 1)) return false;
                if (v.isNull())
                    results.Logs.clear();
                else
                    mismatch(std::string("cannot decode ") + kindOf(v) +
                             " into logs of type object");
                return true;
            }
            // Members of a repeated "logs" object add to those read before.
            return r.object(1, [&](std::string instance) {
                r.skipSpace();
                if (!r.atEnd() && r.peek() == '"') {
                    size_t start = r.pos();
                    if (!r.skipString()) return false;
                    results.Logs.insert_or_assign(std::move(instance),
                                                  text.substr(start, r.pos() - start));
                    return true;
                }
                JsonValue v;
                if (!r.value(v, 2)) return false;
                if (v.isNull())
                    results.Logs.insert_or_assign(std::move(instance), std::string_view());
                else
                    mismatch(std::string("cannot decode ") + kindOf(v) +
                             " into logs value of type string");
                return true;
            });
        });
        if (!ok) return r.error();
    } else {
        JsonValue v;
        if (!r.value(v)) return r.error();
        if (!v.isNull()) mismatch(std::string("cannot decode ") + kindOf(v) + " into logResults");
    }
    if (!r.finish()) return r.error();
    if (typeErr) return typeErr;
    return results;
}

}  // namespace tavrik::mm
