#include "cli-root/cmd/matchmaking.h"

#include "cli-common/base/command.h"

namespace tavrik::cmd {

std::unique_ptr<cmdline::Command> newMatchmakingCommand(
    std::shared_ptr<cmdline::Command> matchmakingTree) {
    auto entry = cmdline::NewCommand({
        .use = "matchmaking",
        .aliases = {"mm"},
        .shortDesc = "Invoke matchmaking commands",
        .longDesc = "Runs commands related to matchmaking such as updating configuration, \n"
                    "deploying, and updating match functions.",
    });
    // The mounted tree parses the words itself.
    entry->disableFlagParsing = true;

    // The dispatcher installs itself as the entry's action and knows the tree
    // by address only; the action keeps the tree alive as well.
    base::NewCommandHelper({{"1", matchmakingTree.get()}}, entry.get(), nullptr, "");
    entry->run = [tree = std::move(matchmakingTree), dispatch = std::move(entry->run)](
                     cmdline::Command& cmd, const std::vector<std::string>& args) {
        return dispatch(cmd, args);
    };
    return entry;
}

}  // namespace tavrik::cmd
