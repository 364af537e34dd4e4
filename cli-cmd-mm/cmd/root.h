#pragma once
// The matchmaking command tree, built as a tree of its own with the root
// "matchmaking"; the program mounts it under its matchmaking entry.

#include "cli-common/cmdline/command.h"

namespace tavrik::mm {

// Builds the tree on first call (and registers its start-up hook); later
// calls return the same root.
cmdline::Command& RootCmd();

}  // namespace tavrik::mm
