// The `logs` command: fetch a match function's logs and write them raw,
// re-indented, or rendered line by line from their message templates.

#include <algorithm>
#include <charconv>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "cli-cmd-mm/cmd/internal.h"
#include "cli-common/json/pretty.h"
#include "cli-common/platform/log.h"

namespace tavrik::mm {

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

// Rendered text goes to a sink piece by piece: a template may repeat a
// large field many times, and the result is written out as it is produced
// instead of being held whole.
class TextSink {
public:
    virtual ~TextSink() = default;
    virtual void put(std::string_view text) = 0;
};

class StringSink : public TextSink {
public:
    explicit StringSink(std::string& out) : out_(out) {}
    void put(std::string_view text) override { out_ += text; }

private:
    std::string& out_;
};

// Replaces every `{name}` in the text that passes through with the field's
// text form, as a replace-all over the whole text would: leftmost matches,
// not overlapping, including matches that span the pieces.  Stages are
// chained in field order, so a later field also sees the text an earlier
// one inserted.  Between pieces a stage holds back only a tail that may
// begin a placeholder.
class Substitution : public TextSink {
public:
    Substitution(std::string_view name, std::string_view raw, TextSink& next)
        : placeholder_("{" + std::string(name) + "}"), raw_(raw), next_(next) {}

    void put(std::string_view s) override {
        if (!carry_.empty()) s = resolveCarry(s);
        scan(s);
    }
    // Ends the text: what was held back cannot begin a placeholder any more.
    void finish() {
        emit(carry_);
        carry_.clear();
    }

private:
    void emit(std::string_view s) {
        if (!s.empty()) next_.put(s);
    }
    void emitValue() {
        if (!formed_) {
            appendRawTextForm(form_, raw_);
            formed_ = true;
        }
        emit(form_);
    }

    // Settles a match that starts in the held-back tail; returns the part of
    // `s` still to scan.
    std::string_view resolveCarry(std::string_view s) {
        const size_t k = carry_.size();
        const size_t reach = placeholder_.size() - 1;
        if (s.size() < reach) {
            // Too short to settle anything: scan tail and piece together.
            std::string joint = std::move(carry_);
            carry_.clear();
            joint.append(s);
            scan(joint);
            return {};
        }
        joint_.assign(carry_).append(s.substr(0, reach));
        carry_.clear();
        const size_t pos = joint_.find(placeholder_);
        if (pos == std::string::npos || pos >= k) {
            emit(std::string_view(joint_).substr(0, k));
            return s;
        }
        emit(std::string_view(joint_).substr(0, pos));
        emitValue();
        return s.substr(pos + placeholder_.size() - k);
    }

    void scan(std::string_view s) {
        if (s.empty()) return;  // keeps what is held back
        size_t last = 0;
        for (size_t pos = s.find(placeholder_); pos != std::string_view::npos;
             pos = s.find(placeholder_, last)) {
            emit(s.substr(last, pos - last));
            emitValue();
            last = pos + placeholder_.size();
        }
        // Hold back the shortest tail that could still begin a placeholder.
        std::string_view tail = s.substr(last);
        const size_t reach = placeholder_.size() - 1;
        size_t j = tail.size() > reach ? tail.size() - reach : 0;
        while (j < tail.size() && !std::string_view(placeholder_).starts_with(tail.substr(j))) ++j;
        emit(tail.substr(0, j));
        carry_.assign(tail.substr(j));
    }

    std::string placeholder_;
    std::string_view raw_;
    TextSink& next_;
    std::string form_;  // the field's text form, made on the first match
    bool formed_ = false;
    std::string carry_;
    std::string joint_;
};

// Writes the message of a template entry to `out`; false when the entry has
// no template string.
bool renderTemplate(const LogEntry& entry, TextSink& out) {
    const auto* mt = entry.find("@mt");
    if (mt == nullptr || mt->front() != '"') return false;
    const std::string message = decodeString(*mt);
    // Every field once, with its last value, in name order.
    std::vector<const LogEntry::Member*> fields;
    fields.reserve(entry.members.size());
    for (const auto& m : entry.members) fields.push_back(&m);
    std::stable_sort(fields.begin(), fields.end(),
                     [](const auto* a, const auto* b) { return a->key < b->key; });
    std::vector<const LogEntry::Member*> used;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i + 1 < fields.size() && fields[i + 1]->key == fields[i]->key) continue;
        if (fields[i]->value.front() == 'n') continue;  // null takes no part
        used.push_back(fields[i]);
    }
    // The chain is built from its end, so each stage knows the next.
    std::deque<Substitution> stages;
    TextSink* next = &out;
    for (auto it = used.rbegin(); it != used.rend(); ++it)
        next = &stages.emplace_front((*it)->key, (*it)->value, *next);
    next->put(message);
    for (auto& stage : stages) stage.finish();
    return true;
}

// Collects rendered output and hands it to the stream in large pieces.
class BufferedOut : public TextSink {
public:
    static constexpr size_t kFlushAt = 1 << 16;

    explicit BufferedOut(std::ostream& out) : out_(out) {}
    ~BufferedOut() override { flush(); }

    void put(std::string_view text) override {
        buf_ += text;
        if (buf_.size() >= kFlushAt) flush();
    }
    void flush() {
        out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
        buf_.clear();
    }

private:
    std::ostream& out_;
    std::string buf_;
};

// One log line: a line that is not a JSON object as it is, an entry with a
// message as "timestamp<TAB>message", an entry without one not at all.
void renderLine(std::string_view line, LogEntry& entry, std::string& form, TextSink& out) {
    if (!scanEntry(line, entry)) {
        out.put(line);
        out.put("\n");
        return;
    }
    const bool templated = entry.find("@mt") != nullptr;
    const auto* m = templated ? entry.find("@mt") : entry.find("message");
    if (m == nullptr || m->front() != '"') return;
    if (const auto* ts = entry.find("timestamp")) {
        // A timestamp that is not text is written in its default text form
        // so that the column stays.
        form.clear();
        appendRawTextForm(form, *ts);
        form += '\t';
        out.put(form);
    }
    if (templated) {
        static_cast<void>(renderTemplate(entry, out));
    } else {
        form = decodeString(*m);
        out.put(form);
    }
    out.put("\n");
}

void renderText(std::ostream& stream, const logResults& results) {
    BufferedOut out(stream);
    std::string text;  // one buffer for every instance's log text
    std::string form;
    LogEntry entry;
    // Instances come out in name order so that the output is reproducible.
    for (const auto& [instance, literal] : results.Logs) {
        if (literal.empty()) continue;  // null
        decodeLogText(literal, text);
        if (text.empty()) continue;
        out.put("Instance ");
        out.put(instance);
        out.put("\n");
        std::string_view rest = text;
        for (;;) {
            size_t nl = rest.find('\n');
            std::string_view line = rest.substr(0, nl);
            if (!line.empty()) renderLine(line, entry, form, out);
            if (nl == std::string_view::npos) break;
            rest.remove_prefix(nl + 1);
        }
    }
}

struct LogsOptions {
    std::string name;
    std::int64_t time = 0;
    std::string output;
};

Error retrieveLogs(const LogsOptions& options, Context& ctx) {
    if (Error err = validateName(options.name)) return wrap("validating function name", err);
    auto client = newClient(ctx);
    if (!client) return client.error();
    auto logs = (*client)->RetrieveLogs(options.name, options.time);
    if (!logs) return wrap("retrieving logs", logs.error());
    return printResults(ctx.out, *logs, options.output);
}

}  // namespace

std::pair<std::string, bool> buildLogEntryFromTemplate(const LogEntry& entry) {
    std::string message;
    StringSink sink(message);
    const bool ok = renderTemplate(entry, sink);
    return {std::move(message), ok};
}

std::pair<std::string, bool> extractMessageFromPayload(const LogEntry& entry) {
    const auto* m = entry.find("message");
    if (m == nullptr || m->front() != '"') return {"", false};
    return {decodeString(*m), true};
}

Error printResults(std::ostream& out, const std::string& functionLogs, const std::string& format) {
    if (format == "raw") {
        out << functionLogs << '\n';
        return {};
    }
    if (format == "pretty") {
        if (Error err = json::WritePrettyJSON(functionLogs, out))
            return wrap("Failed to parse response", err);
        out << '\n';
        return {};
    }
    if (format == "text") {
        auto results = decodeLogResults(functionLogs);
        if (!results) return wrap("Parsing log details", results.error());
        renderText(out, *results);
        return {};
    }
    return {};
}

std::unique_ptr<cmdline::Command> newLogsCmd(const Deps& deps) {
    return newCommand<LogsOptions>(
        {
            .use = "logs",
            .aliases = {"l"},
            .shortDesc = "Retrieve logs from a match function",
            .longDesc = "Retrieve logs from a match function with a specified time range (amount "
                        "of history)",
            .example = "logs --name <match function name>",
        },
        deps,
        [](cmdline::FlagSet& flags, LogsOptions& o) {
            flags.String(&o.name, "name", "n", "", "Name of the match function (required)")
                .required = true;
            flags.Int(&o.time, "time", "t", 0, "Time range for logs (in seconds)");
            flags.String(&o.output, "output", "o", "text",
                         "Set output schema (text, raw, or pretty)");
        },
        retrieveLogs);
}

}  // namespace tavrik::mm
