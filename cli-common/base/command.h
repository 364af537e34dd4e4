#pragma once
// The versioned dispatcher: mounts separately built command trees (one per
// version) under an entry command and runs the chosen tree as a nested,
// complete command run with the words the entry received.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli-common/cmdline/command.h"
#include "cli-common/utils/error.h"

namespace tavrik::base {

// Chooses the version from the entry command and its words.
using VersionResolverFunc =
    std::function<std::string(cmdline::Command& cmd, const std::vector<std::string>& args)>;

// "no versions loaded in the version map"
extern const Error errNoVersionFound;

struct CommandHelper {
    // Version text -> root of a mounted tree (not owned; the trees live for
    // the whole process).
    std::map<std::string, cmdline::Command*> VersionMap;
    cmdline::Command* Command = nullptr;  // the entry command
    std::string DefaultVersion;           // kept, not consulted
    VersionResolverFunc VersionResolver;  // may be empty

    // The entry command's action: runs the selected tree with `args`
    // (unchanged, also when empty) and returns the error that run reported.
    Error Execute(cmdline::Command& cobraCmd, const std::vector<std::string>& args);
    // The first version of the map, or errNoVersionFound when it is empty.
    Result<std::string> getVersion() const;
};

// Builds the dispatcher and installs its Execute as `cmd`'s action; the action
// keeps the dispatcher alive.
std::shared_ptr<CommandHelper> NewCommandHelper(std::map<std::string, cmdline::Command*> versionMap,
                                                cmdline::Command* cmd,
                                                VersionResolverFunc versionResolver,
                                                std::string defaultVersion);

}  // namespace tavrik::base
