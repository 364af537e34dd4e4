#pragma once
// Pieces of the matchmaking command tree shared between its files and its
// unit tests.  Not part of the module's public face (that is root.h).

#include <iosfwd>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "cli-cmd-mm/client/client.h"
#include "cli-cmd-mm/cmd/root.h"
#include "cli-cmd-mm/logtext/logtext.h"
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

// Writes `functionLogs` in `format`: "text", "raw" or "pretty" (any other
// writes nothing).  `checked`, when given, followed `functionLogs` while it
// arrived.
Error printResults(std::ostream& out, const std::string& functionLogs, const std::string& format,
                   const logtext::RenderOptions& how = {},
                   const logtext::ResponseCheck* checked = nullptr);

}  // namespace tavrik::mm
