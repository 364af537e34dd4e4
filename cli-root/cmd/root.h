#pragma once
// The program's root command and start-up.

#include <memory>
#include <string>
#include <vector>

#include "cli-common/cmdline/command.h"
#include "cli-common/platform/context.h"
#include "cli-common/utils/error.h"

namespace tavrik::cmd {

// Version text shown by --version: "VersionInfo - VersionCommitHash".
std::string versionInfo(const std::string& info, const std::string& commitHash);

// Builds every command and registers the start-up hooks, in the program's
// fixed order; the commands reach the outside world through `ctx`.  Ends the
// process when the home directory cannot be resolved.
void Init(const std::shared_ptr<const platform::Context>& ctx);

cmdline::Command& RootCommand();

// Runs the root command once over `args` (the words after the program name).
Error Execute(std::vector<std::string> args);

}  // namespace tavrik::cmd
