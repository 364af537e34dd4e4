#pragma once
// The program's root command and start-up.

#include <memory>
#include <string>

#include "cli-cmd-mm/cmd/root.h"
#include "cli-common/cmdline/command.h"
#include "cli-root/cmd/config.h"

namespace tavrik::cmd {

// Version text shown by --version: "VersionInfo - VersionCommitHash".
std::string versionInfo(const std::string& info, const std::string& commitHash);

// What the program's commands work with; main supplies it.
struct Deps {
    ConfigDeps config;
    mm::Deps matchmaking;
};

// What a real run uses: the configuration file in the home directory, the
// configuration loaded from it on first use, and `platform` (built in main)
// for the outside world.  Call after Init().
Deps SystemDeps(std::shared_ptr<const platform::Context> platform);

// Builds the program's tree, the matchmaking tree mounted under its entry.
// Building reads, loads and registers nothing; the actions use `deps` when
// they run.
std::unique_ptr<cmdline::Command> NewRootCommand(const Deps& deps);

// Start-up: settles the configuration file's location and registers the
// start-up hooks in the program's fixed order.  Ends the process when the
// home directory cannot be resolved.
void Init();

}  // namespace tavrik::cmd
