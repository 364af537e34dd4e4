#pragma once
// Pieces of the matchmaking command tree shared between its files and its
// unit tests.  Not part of the module's public face (that is root.h).

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "cli-cmd-mm/client/client.h"
#include "cli-cmd-mm/cmd/root.h"
#include "cli-common/cmdline/command.h"
#include "cli-common/utils/error.h"

namespace tavrik::mm {

// ---- building the tree ----

using Context = cmdline::Context<Deps>;

// The options of a command without flags of its own.
struct NoOptions {};

// Builds a command of this tree.  By the time its action runs the command
// line has been accepted, so failures from then on are reported without the
// usage text.
template <class Options>
std::unique_ptr<cmdline::Command> newCommand(
    cmdline::Spec spec, const Deps& deps,
    const std::type_identity_t<cmdline::BindFlags<Options>>& bind,
    std::type_identity_t<cmdline::OptionsAction<Options, Deps>> run) {
    auto cmd = cmdline::NewCommand<Options>(std::move(spec), deps, bind, run);
    cmd->run = [action = std::move(cmd->run)](cmdline::Command& c,
                                              const std::vector<std::string>& args) {
        c.silenceUsage = true;
        return action(c, args);
    };
    return cmd;
}

// The groups, each with its commands.
std::unique_ptr<cmdline::Command> newConfigCmd(const Deps& deps);
std::unique_ptr<cmdline::Command> newFunctionCmd(const Deps& deps);
std::unique_ptr<cmdline::Command> newLogsCmd(const Deps& deps);

// ---- shared by the actions ----

// The service client; a failure reads "creating matchmaking client: <cause>".
Result<std::shared_ptr<MatchmakingClient>> newClient(const Context& ctx);

// Writes a reply body re-indented when it is JSON, else as received, then a
// line feed.
void printBody(std::ostream& out, const std::string& body);
// Refuses a name that is blank after trimming white space.
Error validateName(const std::string& name);

// ---- config group ----
Result<std::string> readConfigFromFile(const std::string& path);

// ---- logs ----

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

// Default text form of a value for template substitution (null has none;
// callers skip it).
void appendTextForm(std::string& out, const JsonValue& value);
std::string formatNumber(double d);
void appendNumber(std::string& out, double d);
// Appends the text form of a JSON value that holds no object straight from
// its text (which must be valid), as appendTextForm would write it decoded;
// false, with `out` as it was, when it holds an object or a number beyond a
// double.
bool appendFlatTextForm(std::string& out, std::string_view text);
// The same for an object whose members hold no object.
bool appendFlatObjectTextForm(std::string& out, std::string_view text);
// The text form of a string, number or literal token; false, with `out` as
// it was, for a number beyond a double.
bool appendScalarTextForm(std::string& out, std::string_view raw);
// The same for a number token, as formatNumber writes its double.
bool appendNumberTextForm(std::string& out, std::string_view raw);
// The text form of any raw value that a scan accepted.
void appendRawTextForm(std::string& out, std::string_view raw);

// logResults: instance name -> log text.  A text stays the JSON string
// literal of the response (quotes included) until it is rendered, so that a
// large response is not copied once more; an empty view stands for null.
struct logResults {
    std::map<std::string, std::string_view> Logs;
};
// Decodes a literal that decodeLogResults accepted, replacing `out`.
void decodeLogText(std::string_view literal, std::string& out);
Result<logResults> decodeLogResults(std::string_view text);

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
// How a log line is read: plain lines in one pass of their own and the
// others by the lexer, or every line by the lexer (which tests and fuzzing
// compare against).
enum class EntryReading { Fast, LexerOnly };
// False when the line is not one JSON object; the line null reads as an
// object without members.
bool scanEntry(std::string_view line, LogEntry& entry, EntryReading reading = EntryReading::Fast);
// Decodes a string literal that a scan accepted.
std::string decodeString(std::string_view literal);

// A template is substituted in memory while its text stays within this many
// bytes, and streams through a chain of substitutions beyond that, so that
// memory stays bounded however often it repeats a large field.
inline constexpr size_t kHeldTemplateText = 64 << 10;

// (message, success).  Tests lower `heldText` to reach the chain with small
// texts.
std::pair<std::string, bool> buildLogEntryFromTemplate(const LogEntry& entry,
                                                       size_t heldText = kHeldTemplateText);
std::pair<std::string, bool> extractMessageFromPayload(const LogEntry& entry);

// How "text" output is rendered: whether a second thread renders too (when
// the machine has a second core); how much rendered text the two may hold
// ahead of what was written, all told; and about how many bytes of the
// response make one piece of work, cut between lines.
struct TextRendering {
    bool renderAhead = std::thread::hardware_concurrency() > 1;
    size_t heldOutput = 16 << 20;
    size_t pieceSize = 256 << 10;
};

// Writes every instance's log text rendered, the instances in name order.
void renderText(std::ostream& out, const logResults& results, const TextRendering& how);

// Writes `functionLogs` in `format`: "text", "raw" or "pretty" (any other
// writes nothing).  `checked`, when given, is what decodeLogResults reads
// from `functionLogs`, found while the response arrived.
Error printResults(std::ostream& out, const std::string& functionLogs, const std::string& format,
                   const TextRendering& how = {}, std::optional<logResults> checked = {});

}  // namespace tavrik::mm
