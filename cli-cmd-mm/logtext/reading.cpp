// Reading log responses with the decoding rules the log renderer depends on:
// every number is a double (so 7 and 7.0 print alike), the last of duplicate
// object members wins, and bad UTF-8 inside strings is replaced by U+FFFD
// instead of rejecting a whole log line.  The syntax is checked by the
// shared JSON lexer, so the messages are the re-indenter's; plain log lines
// are read by a pass of their own on the lexer's token scanning, which
// leaves to the lexer whatever it is unsure of.

#include "cli-cmd-mm/logtext/reading.h"

#include <string>
#include <vector>

#include "cli-cmd-mm/logtext/raw_json.h"
#include "cli-common/json/lexer.h"
#include "cli-common/json/scan.h"
#include "cli-common/json/string.h"

namespace tavrik::logtext {

using namespace rawjson;

namespace {

std::string decoded(const char* begin, const char* end) {
    return decodeString(std::string_view(begin, static_cast<size_t>(end - begin)));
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
    InstanceLogs& results;
    Error typeErr;
    Error numberErr;
    bool inLogs = false;  // the current top-level member is "logs"
    std::string instance;

    explicit LogResultsReader(InstanceLogs& r) : results(r) {}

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
        const size_t depth = lexer->depth();
        // Members other than "logs" are skipped as JSON: their numbers are
        // never read as doubles, so one beyond a double is no fault there.
        if ((inLogs || depth == 0) && isNumber(begin) && !numberErr && !fitsDouble(begin, end)) {
            double d;
            numberErr = parseNumber(std::string_view(begin, static_cast<size_t>(end - begin)), d);
        }
        value(depth, *begin, begin, end);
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

bool scanEntry(std::string_view line, LogEntry& entry, LineReading reading) {
    entry.members.clear();
    entry.ownedKeys.clear();
    if (reading == LineReading::PlainPassFirst) {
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

void decodeLogText(std::string_view literal, std::string& out) {
    out.clear();
    json::appendDecodedString(literal, out);
}

Result<InstanceLogs> readInstanceLogs(std::string_view text) {
    InstanceLogs results;
    LogResultsReader reader(results);
    std::string message = lex(text, reader);
    if (!message.empty()) return Error(std::move(message));
    if (reader.numberErr) return reader.numberErr;
    if (reader.typeErr) return reader.typeErr;
    return results;
}

}  // namespace tavrik::logtext
