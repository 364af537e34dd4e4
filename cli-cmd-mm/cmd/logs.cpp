// The `logs` command: fetch a match function's logs and write them raw,
// re-indented, or rendered line by line from their message templates.

#include <algorithm>
#include <charconv>
#include <ostream>
#include <string>
#include <vector>

#include "cli-cmd-mm/cmd/internal.h"
#include "cli-common/platform/log.h"
#include "cli-common/utils/utils.h"

namespace tavrik::mm {

std::string logFunctionName;
std::int64_t logTimeRange = 0;
std::string logOutputFormat = "text";

std::string formatNumber(double d) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    size_t e = sci.find('e');
    int exp = 0;
    std::string_view expText = sci.substr(e + 1);
    if (expText[0] == '+') expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), exp);
    // Plain notation only for decimal exponents -4 to 5, as the shortest
    // general form of a double is written.
    if (exp < -4 || exp >= 6) return std::string(sci);

    std::string out;
    std::string_view mant = sci.substr(0, e);
    if (mant[0] == '-') {
        out += '-';
        mant.remove_prefix(1);
    }
    std::string digits;
    for (char c : mant)
        if (c != '.') digits += c;
    if (exp < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-exp - 1), '0');
        out += digits;
        return out;
    }
    size_t intLen = static_cast<size_t>(exp) + 1;
    if (digits.size() <= intLen) {
        out += digits;
        out.append(intLen - digits.size(), '0');
    } else {
        out.append(digits, 0, intLen);
        out += '.';
        out.append(digits, intLen);
    }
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
                out += formatNumber(std::get<double>(v.v));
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

// The default text form of a raw value that a scan accepted.
void appendRawTextForm(std::string& out, std::string_view raw) {
    if (raw.front() == '"') {
        out += decodeString(raw);
        return;
    }
    auto value = decodeJson(raw);
    if (value.ok()) appendTextForm(out, *value);
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    size_t pos = s.find(from);
    if (pos == std::string::npos) return;
    std::string result;
    size_t last = 0;
    for (; pos != std::string::npos; pos = s.find(from, last)) {
        result.append(s, last, pos - last);
        result += to;
        last = pos + from.size();
    }
    result.append(s, last);
    s = std::move(result);
}

void renderText(std::ostream& out, const logResults& results) {
    std::string buf;
    auto flush = [&] {
        out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
        buf.clear();
    };
    std::string text;  // one buffer for every instance's log text
    LogEntry entry;
    // Instances come out in name order so that the output is reproducible.
    for (const auto& [instance, literal] : results.Logs) {
        if (literal.empty()) continue;  // null
        decodeLogText(literal, text);
        if (text.empty()) continue;
        buf += "Instance ";
        buf += instance;
        buf += '\n';
        std::string_view rest = text;
        for (;;) {
            size_t nl = rest.find('\n');
            std::string_view line = rest.substr(0, nl);
            if (!line.empty()) {
                if (!scanEntry(line, entry)) {
                    buf += line;
                    buf += '\n';
                } else {
                    auto [message, ok] = entry.find("@mt") ? buildLogEntryFromTemplate(entry)
                                                           : extractMessageFromPayload(entry);
                    if (ok) {
                        if (const auto* ts = entry.find("timestamp")) {
                            // A timestamp that is not text is written in its
                            // default text form so that the column stays.
                            appendRawTextForm(buf, *ts);
                            buf += '\t';
                        }
                        buf += message;
                        buf += '\n';
                    }
                }
            }
            if (nl == std::string_view::npos) break;
            rest.remove_prefix(nl + 1);
            if (buf.size() >= (1 << 16)) flush();
        }
    }
    flush();
}

Error retrieveLogs(const PlatformContext& ctx, cmdline::Command& cmd,
                   const std::vector<std::string>&) {
    cmd.silenceUsage = true;
    if (Error err = validateName(logFunctionName)) return wrap("validating function name", err);
    auto client = getMatchmakingClient(ctx);
    if (!client) return wrap("creating matchmaking client", client.error());
    auto logs = (*client)->RetrieveLogs(logFunctionName, logTimeRange);
    if (!logs) return wrap("retrieving logs", logs.error());
    return printResults(cmd.OutOrStdout(), *logs);
}

}  // namespace

std::pair<std::string, bool> buildLogEntryFromTemplate(const LogEntry& entry) {
    const auto* mt = entry.find("@mt");
    if (mt == nullptr || mt->front() != '"') return {"", false};
    std::string message = decodeString(*mt);
    // Every field once, with its last value, in name order.
    std::vector<const LogEntry::Member*> fields;
    fields.reserve(entry.members.size());
    for (const auto& m : entry.members) fields.push_back(&m);
    std::stable_sort(fields.begin(), fields.end(),
                     [](const auto* a, const auto* b) { return a->key < b->key; });
    std::string placeholder;
    std::string form;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i + 1 < fields.size() && fields[i + 1]->key == fields[i]->key) continue;
        const auto& [name, value] = *fields[i];
        if (value.front() == 'n') continue;  // null takes no part
        placeholder.clear();
        placeholder.push_back('{');
        placeholder.append(name).push_back('}');
        if (message.find(placeholder) == std::string::npos) continue;
        form.clear();
        appendRawTextForm(form, value);
        replaceAll(message, placeholder, form);
    }
    return {std::move(message), true};
}

std::pair<std::string, bool> extractMessageFromPayload(const LogEntry& entry) {
    const auto* m = entry.find("message");
    if (m == nullptr || m->front() != '"') return {"", false};
    return {decodeString(*m), true};
}

Error printResults(std::ostream& out, const std::string& functionLogs) {
    if (logOutputFormat == "raw") {
        out << functionLogs << '\n';
        return {};
    }
    if (logOutputFormat == "pretty") {
        auto pretty = utils::PrettyJSON(functionLogs);
        if (!pretty) return wrap("Failed to parse response", pretty.error());
        out << *pretty << '\n';
        return {};
    }
    if (logOutputFormat == "text") {
        auto results = decodeLogResults(functionLogs);
        if (!results) return wrap("Parsing log details", results.error());
        renderText(out, *results);
        return {};
    }
    return {};
}

void addLogsCmd(cmdline::Command& root, const PlatformContext& ctx) {
    auto logs = std::make_unique<cmdline::Command>();
    logs->use = "logs";
    logs->aliases = {"l"};
    logs->shortDesc = "Retrieve logs from a match function";
    logs->longDesc =
        "Retrieve logs from a match function with a specified time range (amount of history)";
    logs->example = "logs --name <match function name>";
    logs->run = [ctx](cmdline::Command& cmd, const std::vector<std::string>& words) {
        return retrieveLogs(ctx, cmd, words);
    };
    logs->Flags().String(&logFunctionName, "name", "n", "",
                         "Name of the match function (required)");
    logs->Flags().Int(&logTimeRange, "time", "t", 0, "Time range for logs (in seconds)");
    logs->Flags().String(&logOutputFormat, "output", "o", "text",
                         "Set output schema (text, raw, or pretty)");
    if (!logs->Flags().MarkRequired("name")) platform::LogFatal("no such flag -name");
    root.AddCommand(std::move(logs));
}

}  // namespace tavrik::mm
