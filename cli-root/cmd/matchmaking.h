#pragma once
// The `matchmaking` entry (alias `mm`): mounts the matchmaking command tree.

#include <memory>

#include "cli-common/cmdline/command.h"

namespace tavrik::cmd {

// The entry owns the tree it mounts.
std::unique_ptr<cmdline::Command> newMatchmakingCommand(
    std::shared_ptr<cmdline::Command> matchmakingTree);

}  // namespace tavrik::cmd
