#pragma once
// The matchmaking command tree, built as a tree of its own with the root
// "matchmaking"; the program mounts it under its matchmaking entry.

#include <memory>

#include "cli-common/cmdline/command.h"
#include "cli-common/config/store.h"
#include "cli-common/platform/context.h"
#include "cli-common/settings/settings.h"

namespace tavrik::mm {

// What the commands work with; the program supplies it.
struct Deps {
    // What the actions reach the outside world through (built in main).
    std::shared_ptr<const platform::Context> platform;
    std::shared_ptr<const settings::Settings> settings;
    // The run's configuration, and where new tokens go at once.
    std::shared_ptr<config::Store> store;
};

// Builds the tree.  Building reads, loads and registers nothing; the actions
// use `deps` when they run.
std::unique_ptr<cmdline::Command> NewRootCmd(Deps deps);

}  // namespace tavrik::mm
