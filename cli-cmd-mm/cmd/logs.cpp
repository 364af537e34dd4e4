// The `logs` command: fetch a match function's logs and write them raw,
// re-indented, or rendered line by line from their message templates.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "cli-cmd-mm/cmd/internal.h"
#include "cli-cmd-mm/logtext/logtext.h"
#include "cli-common/json/pretty.h"
#include "cli-common/platform/http.h"

namespace tavrik::mm {

namespace {

// Lets the text form's check follow the body of a rendered response.
class CheckWhileArriving final : public platform::BodyWatcher {
public:
    explicit CheckWhileArriving(logtext::ResponseCheck& check) : check_(check) {}
    void started(int status, const text::ArrivingBytes& body) override {
        // Only a response that will be rendered is worth following.
        if (status == 200)
            check_.follow(body);
        else
            check_.forget();
    }
    void ended() override { check_.end(); }

private:
    logtext::ResponseCheck& check_;
};

struct LogsOptions {
    std::string name;
    std::int64_t time = 0;
    std::string output;
};

Error retrieveLogs(const LogsOptions& options, Context& ctx) {
    if (Error err = validateName(options.name)) return wrap("validating function name", err);
    auto client = newClient(ctx);
    if (!client) return client.error();
    // Text is written only after the whole response is checked: the check
    // is made while the response arrives.
    const bool text = options.output == "text";
    logtext::ResponseCheck check;
    CheckWhileArriving watcher(check);
    auto logs = (*client)->RetrieveLogs(options.name, options.time, text ? &watcher : nullptr);
    if (!logs) return wrap("retrieving logs", logs.error());
    return printResults(ctx.out, *logs, options.output, {}, text ? &check : nullptr);
}

}  // namespace

Error printResults(std::ostream& out, const std::string& functionLogs, const std::string& format,
                   const logtext::RenderOptions& how, const logtext::ResponseCheck* checked) {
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
    if (format == "text") return logtext::WriteText(out, functionLogs, how, checked);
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
