#include "cli-root/cmd/matchmaking.h"

#include "cli-common/base/command.h"

namespace tavrik::cmd {

std::unique_ptr<cmdline::Command> newMatchmakingCommand(cmdline::Command& matchmakingTree) {
    auto entry = std::make_unique<cmdline::Command>();
    entry->use = "matchmaking";
    entry->aliases = {"mm"};
    entry->shortDesc = "Invoke matchmaking commands";
    entry->longDesc =
        "Runs commands related to matchmaking such as updating configuration, \n"
        "deploying, and updating match functions.";
    // The mounted tree parses the words itself.
    entry->disableFlagParsing = true;

    // The dispatcher installs itself as the entry's action and lives as long
    // as the process.
    static std::shared_ptr<base::CommandHelper> helper =
        base::NewCommandHelper({{"1", &matchmakingTree}}, entry.get(), nullptr, "");
    return entry;
}

}  // namespace tavrik::cmd
