#pragma once
// The program's real command trees, described for the generators.

#include <memory>

#include "cli-common/cmdline/command.h"
#include "tools/gen-docs/model.h"

namespace gendocs {

// The program's root and, apart, the matchmaking tree its `matchmaking` entry
// mounts: the entry owns the tree it dispatches to and does not show it, so
// the generators walk a second one built the same way.
struct ProgramTrees {
    std::unique_ptr<cmdline::Command> root;
    std::unique_ptr<cmdline::Command> matchmaking;
};

// Builds the trees as the program does, with dependencies that are never
// called: no configuration file is read or written, no network is touched and
// no home directory is needed.
ProgramTrees BuildProgramTrees();

// The trees above, described with the values known in advance.
CommandDoc ProgramTree();

}  // namespace gendocs
