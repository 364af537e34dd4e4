#pragma once
// The matchmaking command tree, built as a tree of its own with the root
// "matchmaking"; the program mounts it under its matchmaking entry.

#include <functional>
#include <memory>

#include "cli-common/cmdline/command.h"
#include "cli-common/utils/error.h"

namespace tavrik::mm {

class MatchmakingClient;

// What the commands reach the service through; the program supplies it.
struct Deps {
    // The client for the configured project and environment.  An action asks
    // for it at the point where a configuration problem is to be reported
    // among its own checks.
    std::function<Result<std::shared_ptr<MatchmakingClient>>()> newClient;
};

// What a real run uses: a client made from the user configuration, which is
// loaded on first use.
Deps SystemDeps();

// Builds the tree.  Building reads, loads and registers nothing; the actions
// use `deps` when they run.
std::unique_ptr<cmdline::Command> NewRootCmd(Deps deps);

}  // namespace tavrik::mm
