// The default text form of field values, as templates and timestamps show
// them: numbers in the shortest form that reads back, containers as
// [a b] and map[name:value].

#include "cli-cmd-mm/logtext/text_form.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <vector>

#include "cli-cmd-mm/logtext/raw_json.h"
#include "cli-common/json/lexer.h"
#include "cli-common/json/scan.h"

namespace tavrik::logtext {

using namespace rawjson;

void appendNumber(std::string& out, double d) {
    // Written into fixed buffers: numbers are the most common field values
    // of log lines.
    char sci[64];
    const auto res = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
    const std::string_view text(sci, static_cast<size_t>(res.ptr - sci));
    const size_t e = text.find('e');
    int exp = 0;
    std::string_view expText = text.substr(e + 1);
    if (expText[0] == '+') expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), exp);
    // Plain notation only for decimal exponents -4 to 5, as the shortest
    // general form of a double is written.
    if (exp < -4 || exp >= 6) {
        out.append(text);
        return;
    }
    std::string_view mant = text.substr(0, e);
    if (mant[0] == '-') {
        out += '-';
        mant.remove_prefix(1);
    }
    char digitBuf[32];
    size_t nd = 0;
    for (char c : mant)
        if (c != '.') digitBuf[nd++] = c;
    const std::string_view digits(digitBuf, nd);
    if (exp < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-exp - 1), '0');
        out += digits;
        return;
    }
    const size_t intLen = static_cast<size_t>(exp) + 1;
    if (digits.size() <= intLen) {
        out += digits;
        out.append(intLen - digits.size(), '0');
    } else {
        out += digits.substr(0, intLen);
        out += '.';
        out += digits.substr(intLen);
    }
}

std::string formatNumber(double d) {
    std::string out;
    appendNumber(out, d);
    return out;
}

void appendTextForm(std::string& out, const JsonValue& value) {
    // Walked with an explicit stack: values may nest deeper than the call
    // stack allows.
    struct Frame {
        const JsonValue* container;
        size_t index;
        JsonObject::const_iterator member;
    };
    std::vector<Frame> stack;
    auto emit = [&](const JsonValue& v) {
        switch (v.v.index()) {
            case 0:
                out += "<nil>";
                break;
            case 1:
                out += std::get<bool>(v.v) ? "true" : "false";
                break;
            case 2:
                appendNumber(out, std::get<double>(v.v));
                break;
            case 3:
                out += std::get<std::string>(v.v);
                break;
            case 4:
                out += '[';
                stack.push_back({&v, 0, {}});
                break;
            default:
                out += "map[";
                stack.push_back({&v, 0, std::get<JsonObject>(v.v).begin()});
                break;
        }
    };
    emit(value);
    while (!stack.empty()) {
        Frame& f = stack.back();
        const JsonValue* next;
        if (const auto* a = std::get_if<JsonArray>(&f.container->v)) {
            if (f.index == a->size()) {
                out += ']';
                stack.pop_back();
                continue;
            }
            if (f.index) out += ' ';
            next = &(*a)[f.index++];
        } else {
            if (f.member == std::get<JsonObject>(f.container->v).end()) {
                out += ']';
                stack.pop_back();
                continue;
            }
            // Members come in ascending byte order of their names.
            if (f.index++) out += ' ';
            out += f.member->first;
            out += ':';
            next = &f.member->second;
            ++f.member;
        }
        emit(*next);  // may grow the stack: `f` is not used after this
    }
}

namespace {

// An integer of up to fifteen digits is exact as a double, and the shortest
// form of that double has exactly its digits: written from the text itself,
// as formatNumber would write it, without converting it twice.
bool appendSmallInteger(std::string& out, std::string_view raw) {
    const bool negative = raw.front() == '-';
    const std::string_view digits = raw.substr(negative ? 1 : 0);
    if (digits.empty() || digits.size() > 15 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const size_t exp = digits.size() - 1;
    if (exp < 6) {
        out += raw;
        return true;
    }
    // Scientific: the first digit, the others without trailing zeros, and
    // a two-digit exponent.
    if (negative) out += '-';
    out += digits[0];
    const size_t last = digits.find_last_not_of('0');
    if (last > 0) {
        out += '.';
        out += digits.substr(1, last);
    }
    out += "e+";
    out += static_cast<char>('0' + exp / 10);
    out += static_cast<char>('0' + exp % 10);
    return true;
}

// Writes the text form of a value as the lexer reads it; gives up at the
// first object, whose members come out sorted and without duplicates.
struct FlatFormWriter : json::NoHandler {
    const json::Lexer<FlatFormWriter>* lexer = nullptr;
    std::string& out;
    bool ok = true;

    explicit FlatFormWriter(std::string& o) : out(o) {}

    void scalar(const char* begin, const char* end) {
        if (!ok) return;
        if (!appendScalarTextForm(out, std::string_view(begin, static_cast<size_t>(end - begin))))
            ok = false;
    }
    void open(char c, const char*) {
        if (c == '{') ok = false;
        out += '[';
    }
    void empty(char c, const char*, const char*) { out += c == '{' ? "map[]" : "[]"; }
    void close(char, const char*) { out += ']'; }
    void comma() { out += ' '; }
};

// Records the members of a top-level object as raw spans; gives up at an
// object inside it.
struct ObjectMembers : json::NoHandler {
    struct Member {
        std::string_view key;  // the literal, quotes included
        std::string_view value;
    };
    const json::Lexer<ObjectMembers>* lexer = nullptr;
    std::vector<Member> members;
    std::string_view key_;
    const char* valueStart = nullptr;
    bool ok = true;

    void add(const char* begin, const char* end) {
        members.push_back({key_, std::string_view(begin, static_cast<size_t>(end - begin))});
    }
    void key(const char* begin, const char* end) {
        if (lexer->depth() == 1) key_ = std::string_view(begin, static_cast<size_t>(end - begin));
    }
    void scalar(const char* begin, const char* end) {
        if (lexer->depth() == 1) add(begin, end);
    }
    void open(char c, const char* at) {
        if (lexer->depth() == 1) return;  // the object itself
        if (c == '{') ok = false;
        if (lexer->depth() == 2) valueStart = at;
    }
    void empty(char, const char* begin, const char* end) {
        if (lexer->depth() == 1) add(begin, end);
    }
    void close(char, const char* end) {
        if (lexer->depth() == 1) add(valueStart, end);
    }
};

// An object member as its text form is written: the decoded name and the
// raw value.
struct NamedValue {
    std::string_view name;
    std::string_view value;
};

// Writes members sorted by name (equal names in their order) as
// map[name:value ...], the last of equal names counting; false, with `out`
// as it was, when a value has no text form here.
bool appendMapTextForm(std::string& out, const NamedValue* members, size_t n) {
    const size_t was = out.size();
    out += "map[";
    bool first = true;
    for (size_t i = 0; i < n; ++i) {
        if (i + 1 < n && members[i + 1].name == members[i].name) continue;
        if (!first) out += ' ';
        first = false;
        out += members[i].name;
        out += ':';
        const std::string_view v = members[i].value;
        const bool written = v.front() == '[' || v.front() == '{' ? appendObjectFreeTextForm(out, v)
                                                                  : appendScalarTextForm(out, v);
        if (!written) {
            out.resize(was);
            return false;
        }
    }
    out += ']';
    return true;
}

// The value that most fields hold as a container: a few scalars, in an
// array or under plain names.  Its text form is written here without the
// lexer and without allocating; false, with `out` as it was, for any other
// container, which the lexer's reading then writes.  `text` is valid JSON.
bool appendScalarsTextForm(std::string& out, std::string_view text) {
    using json::scan::skipSpace;
    constexpr size_t kMost = 16;
    std::array<NamedValue, kMost> members;  // names stay empty in an array
    size_t n = 0;
    const bool object = text.front() == '{';
    const char close = object ? '}' : ']';
    const char* p = text.data();
    const char* const end = p + text.size();
    p = skipSpace(p + 1, end);
    if (p == end) return false;
    if (*p != close) {
        for (;;) {
            if (n == kMost) return false;
            NamedValue& m = members[n++];
            if (object) {
                if (*p != '"') return false;
                const char* nameEnd = plainNameEnd(p, end);
                if (nameEnd == nullptr) return false;
                m.name = std::string_view(p + 1, static_cast<size_t>(nameEnd - p) - 2);
                p = skipSpace(nameEnd, end);
                if (p == end || *p != ':') return false;
                p = skipSpace(p + 1, end);
                if (p == end) return false;
            }
            const char* value = p;
            if (*p == '[' || *p == '{' || (p = nestedScalarEnd(p, end)) == nullptr) return false;
            m.value = std::string_view(value, static_cast<size_t>(p - value));
            p = skipSpace(p, end);
            if (p == end) return false;
            if (*p == close) break;
            if (*p != ',') return false;
            p = skipSpace(p + 1, end);
            if (p == end) return false;
        }
    }
    if (object) {
        // A few members: sorted in place, without the scratch memory of
        // std::stable_sort.
        for (size_t i = 1; i < n; ++i)
            for (size_t j = i; j > 0 && members[j].name < members[j - 1].name; --j)
                std::swap(members[j], members[j - 1]);
        return appendMapTextForm(out, members.data(), n);
    }
    const size_t was = out.size();
    out += '[';
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) out += ' ';
        if (!appendScalarTextForm(out, members[i].value)) {
            out.resize(was);
            return false;
        }
    }
    out += ']';
    return true;
}

}  // namespace

bool appendObjectFreeTextForm(std::string& out, std::string_view text) {
    if (text.front() == '[' && appendScalarsTextForm(out, text)) return true;
    const size_t was = out.size();
    FlatFormWriter writer(out);
    if (!lex(text, writer).empty() || !writer.ok) {
        out.resize(was);
        return false;
    }
    return true;
}

bool appendScalarTextForm(std::string& out, std::string_view raw) {
    switch (raw.front()) {
        case '"':
            json::appendDecodedString(raw, out);
            return true;
        case 't':
            out += "true";
            return true;
        case 'f':
            out += "false";
            return true;
        case 'n':
            out += "<nil>";
            return true;
        default:
            return appendNumberTextForm(out, raw);
    }
}

bool appendNumberTextForm(std::string& out, std::string_view raw) {
    if (appendSmallInteger(out, raw)) return true;
    double d = 0;
    if (parseNumber(raw, d)) return false;
    appendNumber(out, d);
    return true;
}

bool appendShallowObjectTextForm(std::string& out, std::string_view text) {
    if (text.front() == '{' && appendScalarsTextForm(out, text)) return true;
    ObjectMembers scan;
    if (!lex(text, scan).empty() || !scan.ok || text.front() != '{') return false;
    std::vector<std::string> names;
    names.reserve(scan.members.size());  // the views below stay valid
    std::vector<NamedValue> named;
    named.reserve(scan.members.size());
    for (const auto& m : scan.members)
        named.push_back({names.emplace_back(decodeString(m.key)), m.value});
    // Name order, the last of equal names counting.
    std::stable_sort(named.begin(), named.end(),
                     [](const NamedValue& a, const NamedValue& b) { return a.name < b.name; });
    return appendMapTextForm(out, named.data(), named.size());
}

void appendRawTextForm(std::string& out, std::string_view raw) {
    // Values without objects inside are written from their text, without
    // building the value.
    switch (raw.front()) {
        case '[':
            if (appendObjectFreeTextForm(out, raw)) return;
            break;
        case '{':
            if (appendShallowObjectTextForm(out, raw)) return;
            break;
        default:
            if (appendScalarTextForm(out, raw)) return;
            break;
    }
    auto value = decodeJson(raw);
    if (value.ok()) appendTextForm(out, *value);
}

}  // namespace tavrik::logtext
