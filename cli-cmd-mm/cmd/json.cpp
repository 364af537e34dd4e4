// Reading log responses with the decoding rules the log renderer depends on:
// every number is a double (so 7 and 7.0 print alike), the last of duplicate
// object members wins, and bad UTF-8 inside strings is replaced by U+FFFD
// instead of rejecting a whole log line.  The syntax is checked by the
// shared JSON lexer, so the messages are the re-indenter's; plain log lines
// are read by a pass of their own on the lexer's token scanning, which
// leaves to the lexer whatever it is unsure of.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli-cmd-mm/cmd/internal.h"
#include "cli-common/json/lexer.h"
#include "cli-common/json/scan.h"
#include "cli-common/json/string.h"

namespace tavrik::mm {

namespace {

// A number the lexer accepted, as a double.  Tiny values round to zero or a
// subnormal, as a parser of doubles does; only values beyond the largest
// double fail.
Error parseNumber(std::string_view lit, double& out) {
    auto [ptr, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), out);
    if (ec == std::errc::result_out_of_range) {
        std::string copy(lit);
        out = std::strtod(copy.c_str(), nullptr);
        if (std::isinf(out))
            return Error("cannot decode number " + copy + " into a 64-bit floating-point value");
    } else if (ec != std::errc() || ptr != lit.data() + lit.size()) {
        return Error("cannot decode number " + std::string(lit));
    }
    return {};
}

bool isNumber(const char* token) {
    return *token == '-' || (*token >= '0' && *token <= '9');
}

// A number without an exponent shorter than this fits a double.
constexpr std::ptrdiff_t kLongestPlainFit = 300;

// Whether a number token reads as a double; most are too short to overflow.
bool fitsDouble(const char* begin, const char* end) {
    const std::string_view lit(begin, static_cast<size_t>(end - begin));
    if (lit.size() < static_cast<size_t>(kLongestPlainFit) &&
        std::none_of(lit.begin(), lit.end(), [](char c) { return (c | 0x20) == 'e'; }))
        return true;
    double d;
    return !parseNumber(lit, d);
}

std::string decoded(const char* begin, const char* end) {
    std::string out;
    json::appendDecodedString(std::string_view(begin, static_cast<size_t>(end - begin)), out);
    return out;
}

// Runs the lexer over `text` with `handler`, which is told the lexer so
// that it can ask for the depth; returns the reader's message or "".
template <class Handler>
std::string lex(std::string_view text, Handler& handler) {
    json::Lexer<Handler> lexer(text, handler);
    handler.lexer = &lexer;
    if (lexer.run()) return {};
    return lexer.message();
}

// Builds a JsonValue tree.  A number that does not fit a double is an
// error, reported only once the whole text is known to be valid JSON.
struct TreeBuilder : json::NoHandler {
    const json::Lexer<TreeBuilder>* lexer = nullptr;
    JsonValue* root;
    std::vector<JsonValue*> stack;
    std::string pendingKey;
    Error numberErr;

    explicit TreeBuilder(JsonValue& out) : root(&out) {}

    // Where the next value goes.
    JsonValue& slot() {
        if (stack.empty()) return *root;
        JsonValue& top = *stack.back();
        if (auto* a = std::get_if<JsonArray>(&top.v)) return a->emplace_back();
        // The last of duplicate members wins.
        JsonValue& member = std::get<JsonObject>(top.v)[std::move(pendingKey)];
        member.v = nullptr;
        return member;
    }
    void scalar(const char* begin, const char* end) {
        JsonValue& v = slot();
        switch (*begin) {
            case '"':
                v.v = decoded(begin, end);
                break;
            case 't':
                v.v = true;
                break;
            case 'f':
                v.v = false;
                break;
            case 'n':
                v.v = nullptr;
                break;
            default: {
                double d = 0;
                Error err =
                    parseNumber(std::string_view(begin, static_cast<size_t>(end - begin)), d);
                if (err && !numberErr) numberErr = err;
                v.v = d;
            }
        }
    }
    void key(const char* begin, const char* end) { pendingKey = decoded(begin, end); }
    void container(char c, JsonValue& v) {
        if (c == '{')
            v.v = JsonObject{};
        else
            v.v = JsonArray{};
    }
    void open(char c, const char*) {
        JsonValue& v = slot();
        container(c, v);
        stack.push_back(&v);
    }
    void empty(char c, const char*, const char*) { container(c, slot()); }
    void close(char, const char*) { stack.pop_back(); }
};

// Records the members of a top-level object as raw spans.
struct MemberScanner : json::NoHandler {
    const json::Lexer<MemberScanner>* lexer = nullptr;
    LogEntry& entry;
    const char* valueStart = nullptr;
    char top = 0;            // the first byte of the top-level value
    bool numbersFit = true;  // a number beyond a double spoils the line

    std::string_view currentKey;

    explicit MemberScanner(LogEntry& e) : entry(e) {}

    void member(const char* end) {
        if (top != '{') return;  // an element of a top-level array
        entry.members.push_back(
            {currentKey, std::string_view(valueStart, static_cast<size_t>(end - valueStart))});
    }
    void scalar(const char* begin, const char* end) {
        if (isNumber(begin) && !fitsDouble(begin, end)) numbersFit = false;
        if (lexer->depth() == 0) {
            top = *begin;
        } else if (lexer->depth() == 1) {
            valueStart = begin;
            member(end);
        }
    }
    void key(const char* begin, const char* end) {
        if (lexer->depth() != 1) return;
        // Most names need no decoding and are read in place; the others get
        // a stable home in the deque.
        const std::string_view content(begin + 1, static_cast<size_t>(end - begin) - 2);
        if (json::IsPlain(content)) {
            currentKey = content;
        } else {
            currentKey = entry.ownedKeys.emplace_back(decoded(begin, end));
        }
    }
    void open(char c, const char* at) {
        if (lexer->depth() == 1)
            top = c;
        else if (lexer->depth() == 2)
            valueStart = at;
    }
    void empty(char c, const char* begin, const char* end) {
        if (lexer->depth() == 0) {
            top = c;
        } else if (lexer->depth() == 1) {
            valueStart = begin;
            member(end);
        }
    }
    void close(char, const char* end) {
        if (lexer->depth() == 1) member(end);
    }
};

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

const char* kindOf(char first) {
    switch (first) {
        case 'n':
            return "null";
        case 't':
        case 'f':
            return "bool";
        case '"':
            return "string";
        case '[':
            return "array";
        case '{':
            return "object";
        default:
            return "number";
    }
}

// Picks the log texts out of a response: {"logs": {instance: text}}.  A
// value of the wrong kind does not stop the reading: a syntax error further
// on is what gets reported, as for any JSON reader that checks the whole
// document first.
struct LogResultsReader : json::NoHandler {
    const json::Lexer<LogResultsReader>* lexer = nullptr;
    logResults& results;
    Error typeErr;
    Error numberErr;
    bool inLogs = false;  // the current top-level member is "logs"
    std::string instance;

    explicit LogResultsReader(logResults& r) : results(r) {}

    void mismatch(const std::string& message) {
        if (!typeErr) typeErr = Error(message);
    }
    // A value that starts with `first`, inside `depth` containers.
    void value(size_t depth, char first, const char* begin, const char* end) {
        if (depth == 0) {
            if (first != 'n' && first != '{')
                mismatch(std::string("cannot decode ") + kindOf(first) + " into logResults");
        } else if (depth == 1 && inLogs) {
            if (first == 'n')
                results.Logs.clear();
            else if (first != '{')
                mismatch(std::string("cannot decode ") + kindOf(first) +
                         " into logs of type object");
        } else if (depth == 2 && inLogs) {
            if (first == '"')
                // Members of a repeated "logs" object add to those read before.
                results.Logs.insert_or_assign(
                    std::move(instance), std::string_view(begin, static_cast<size_t>(end - begin)));
            else if (first == 'n')
                results.Logs.insert_or_assign(std::move(instance), std::string_view());
            else
                mismatch(std::string("cannot decode ") + kindOf(first) +
                         " into logs value of type string");
        }
    }
    void scalar(const char* begin, const char* end) {
        if (isNumber(begin) && !numberErr && !fitsDouble(begin, end)) {
            double d;
            numberErr = parseNumber(std::string_view(begin, static_cast<size_t>(end - begin)), d);
        }
        value(lexer->depth(), *begin, begin, end);
    }
    void key(const char* begin, const char* end) {
        if (lexer->depth() == 1)
            inLogs = decoded(begin, end) == "logs";
        else if (lexer->depth() == 2 && inLogs)
            instance = decoded(begin, end);
    }
    // depth() already counts the container opened.
    void open(char c, const char* at) { value(lexer->depth() - 1, c, at, at); }
    void empty(char c, const char* begin, const char* end) { value(lexer->depth(), c, begin, end); }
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

// The end of the string, number or literal at p, inside a line's object or
// one of its values; null when the lexer should read the line.
const char* nestedScalarEnd(const char* p, const char* end) {
    switch (*p) {
        case '"':
            return json::scan::stringEnd(p, end);
        case 't':
        case 'f':
        case 'n':
            return json::scan::literalEnd(p, end);
        default: {
            if (!isNumber(p)) return nullptr;
            // Most numbers have no exponent, and one without fits unless it
            // is hundreds of digits long: only the others are looked at again.
            bool exponent = false;
            const char* stop = json::scan::numberEnd(p, end, &exponent);
            if (stop == nullptr) return nullptr;
            if (!exponent && stop - p < kLongestPlainFit) return stop;
            return fitsDouble(p, stop) ? stop : nullptr;
        }
    }
}

// A member's value at p: a scalar, or an array or object of scalars.
const char* memberValueEnd(const char* p, const char* end) {
    using json::scan::skipSpace;
    if (*p != '[' && *p != '{') return nestedScalarEnd(p, end);
    const bool object = *p == '{';
    const char close = object ? '}' : ']';
    p = skipSpace(p + 1, end);
    if (p != end && *p == close) return p + 1;
    for (;;) {
        if (p == end) return nullptr;
        if (object) {
            if (*p != '"' || (p = json::scan::stringEnd(p, end)) == nullptr) return nullptr;
            p = skipSpace(p, end);
            if (p == end || *p != ':') return nullptr;
            p = skipSpace(p + 1, end);
            if (p == end) return nullptr;
        }
        if ((p = nestedScalarEnd(p, end)) == nullptr) return nullptr;
        p = skipSpace(p, end);
        if (p == end) return nullptr;
        if (*p == close) return p + 1;
        if (*p != ',') return nullptr;
        p = skipSpace(p + 1, end);
    }
}

// The end of the name at p when it needs no decoding, or null.
[[gnu::always_inline]] inline const char* plainNameEnd(const char* p, const char* end) {
    if (const char* stop = json::scan::shortPlainStringEnd(p, end)) return stop;
    const char* stop = json::scan::stringEnd(p, end);
    if (stop == nullptr || !json::IsPlain({p + 1, static_cast<size_t>(stop - p) - 2}))
        return nullptr;
    return stop;
}

// Most log lines are one object whose names need no decoding and whose
// values nest at most once.  Those are read here in one pass that keeps its
// place in locals; true when the line was of that kind and `entry` holds its
// members as the lexer's reading would.  False says nothing about the line:
// the lexer reads it then.
bool scanPlainEntry(std::string_view line, LogEntry& entry) {
    using json::scan::skipSpace;
    const char* p = line.data();
    const char* const end = p + line.size();
    p = skipSpace(p, end);
    if (p == end || *p != '{') return false;
    p = skipSpace(p + 1, end);
    if (p != end && *p == '}') {
        ++p;
    } else {
        for (;;) {
            if (p == end || *p != '"') return false;
            const char* keyEnd = plainNameEnd(p, end);
            if (keyEnd == nullptr) return false;
            const std::string_view key(p + 1, static_cast<size_t>(keyEnd - p) - 2);
            p = skipSpace(keyEnd, end);
            if (p == end || *p != ':') return false;
            p = skipSpace(p + 1, end);
            if (p == end) return false;
            const char* value = p;
            if ((p = memberValueEnd(p, end)) == nullptr) return false;
            entry.members.push_back({key, std::string_view(value, static_cast<size_t>(p - value))});
            p = skipSpace(p, end);
            if (p == end) return false;
            if (*p == '}') {
                ++p;
                break;
            }
            if (*p != ',') return false;
            p = skipSpace(p + 1, end);
        }
    }
    return skipSpace(p, end) == end;
}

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
        const bool written = v.front() == '[' || v.front() == '{' ? appendFlatTextForm(out, v)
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

bool scanEntry(std::string_view line, LogEntry& entry, EntryReading reading) {
    entry.members.clear();
    entry.ownedKeys.clear();
    if (reading == EntryReading::Fast) {
        if (scanPlainEntry(line, entry)) return true;
        entry.members.clear();
        // Only an object or null can be an entry: a plain text line is
        // told apart by its first byte, without the lexer wording why it
        // is not JSON.
        const char* end = line.data() + line.size();
        const char* first = json::scan::skipSpace(line.data(), end);
        if (first == end || (*first != '{' && *first != 'n')) return false;
    }
    MemberScanner scanner(entry);
    if (!lex(line, scanner).empty()) return false;
    // null reads as an object without members; any other value is no entry.
    return scanner.numbersFit && (scanner.top == '{' || scanner.top == 'n');
}

const std::string_view* LogEntry::find(std::string_view key) const {
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        if (it->key == key) return &it->value;
    return nullptr;
}

std::string decodeString(std::string_view literal) {
    std::string out;
    json::appendDecodedString(literal, out);
    return out;
}

Result<JsonValue> decodeJson(std::string_view text) {
    JsonValue v;
    TreeBuilder builder(v);
    std::string message = lex(text, builder);
    if (!message.empty()) return Error(std::move(message));
    if (builder.numberErr) return builder.numberErr;
    return v;
}

bool appendFlatTextForm(std::string& out, std::string_view text) {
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

bool appendFlatObjectTextForm(std::string& out, std::string_view text) {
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

void decodeLogText(std::string_view literal, std::string& out) {
    out.clear();
    json::appendDecodedString(literal, out);
}

Result<logResults> decodeLogResults(std::string_view text) {
    logResults results;
    LogResultsReader reader(results);
    std::string message = lex(text, reader);
    if (!message.empty()) return Error(std::move(message));
    if (reader.numberErr) return reader.numberErr;
    if (reader.typeErr) return reader.typeErr;
    return results;
}

}  // namespace tavrik::mm
