#pragma once
// The matchmaking command tree, built as a tree of its own with the root
// "matchmaking"; the program mounts it under its matchmaking entry.

#include <memory>

#include "cli-common/cmdline/command.h"
#include "cli-common/platform/context.h"

namespace tavrik::mm {

// Builds the tree on first call, its actions reaching the outside world
// through `ctx` (and registers its start-up hook); later calls return the
// same root.
cmdline::Command& RootCmd(const std::shared_ptr<const platform::Context>& ctx);

}  // namespace tavrik::mm
