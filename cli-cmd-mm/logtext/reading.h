#pragma once
// Reading a logs response and its log lines with the decoding rules the
// renderer depends on: every number is a double, the last of duplicate
// members wins, and bad UTF-8 inside strings becomes U+FFFD.

#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli-common/utils/error.h"

namespace tavrik::logtext {

// A decoded JSON value as the log renderer sees it: numbers are doubles,
// objects keep the last of duplicate members and iterate in byte order.
struct JsonValue;
using JsonObject = std::map<std::string, JsonValue, std::less<>>;
using JsonArray = std::vector<JsonValue>;
struct JsonValue {
    std::variant<std::nullptr_t, bool, double, std::string, JsonArray, JsonObject> v;
    bool isNull() const { return std::holds_alternative<std::nullptr_t>(v); }
    const std::string* text() const { return std::get_if<std::string>(&v); }

    JsonValue() = default;
    JsonValue(JsonValue&&) = default;
    JsonValue& operator=(JsonValue&&) = default;
    JsonValue(const JsonValue&) = default;
    JsonValue& operator=(const JsonValue&) = default;
    // Tears nested containers down one at a time: a log line may nest
    // thousands of levels deep, more than recursive destruction can bear.
    ~JsonValue();
};

// Decodes one JSON document (surrounding white space allowed).  Invalid
// UTF-8 and lone surrogates in strings become U+FFFD rather than failing,
// so that a log line with a stray byte still renders.
Result<JsonValue> decodeJson(std::string_view text);

// Instance name -> log text.  A text stays the JSON string literal of the
// response (quotes included) until it is rendered, so that a large response
// is not copied once more; an empty view stands for null.
struct InstanceLogs {
    std::map<std::string, std::string_view> Logs;
};
// Decodes a literal that readInstanceLogs accepted, replacing `out`.
void decodeLogText(std::string_view literal, std::string& out);
// The instances of a whole response, checked as JSON throughout.
Result<InstanceLogs> readInstanceLogs(std::string_view text);

// A log line read as a JSON object without decoding it: every member's name
// and the raw text of its value (the value was checked, not built).  A
// repeated name counts with its last value.
struct LogEntry {
    struct Member {
        std::string_view key;
        std::string_view value;
        friend bool operator==(const Member&, const Member&) = default;
    };
    std::vector<Member> members;
    std::deque<std::string> ownedKeys;  // stable storage behind the keys
    // The raw value of `key`, or nullptr.
    const std::string_view* find(std::string_view key) const;
};
// How a log line is read: lines of plain tokens by a pass of their own and
// the others by the lexer, or every line by the lexer (which tests and
// fuzzing compare against).
enum class LineReading { PlainPassFirst, LexerOnly };
// False when the line is not one JSON object; the line null reads as an
// object without members.
bool scanEntry(std::string_view line, LogEntry& entry,
               LineReading reading = LineReading::PlainPassFirst);
// Decodes a string literal that a scan accepted.
std::string decodeString(std::string_view literal);

}  // namespace tavrik::logtext
