#pragma once
// The matchmaking command tree, built as a tree of its own with the root
// "matchmaking"; the program mounts it under its matchmaking entry.

#include <memory>

#include "cli-common/cmdline/command.h"
#include "cli-common/platform/context.h"

namespace tavrik::mm {

// What the commands work with; the program supplies it.
struct Deps {
    // What the actions reach the outside world through (built in main).
    std::shared_ptr<const platform::Context> platform;
};

// Builds the tree.  Building reads, loads and registers nothing; the actions
// use `deps` when they run.
std::unique_ptr<cmdline::Command> NewRootCmd(Deps deps);

}  // namespace tavrik::mm
