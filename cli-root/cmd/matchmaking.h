#pragma once
// The `matchmaking` entry (alias `mm`): mounts the matchmaking command tree.

#include <memory>

#include "cli-common/cmdline/command.h"

namespace tavrik::cmd {

std::unique_ptr<cmdline::Command> newMatchmakingCommand(cmdline::Command& matchmakingTree);

}  // namespace tavrik::cmd
