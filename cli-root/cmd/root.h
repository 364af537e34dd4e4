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

// What a run uses, all built in main: `platform` for the outside world, the
// settings read from the environment, and the configuration store.
Deps SystemDeps(std::shared_ptr<const platform::Context> platform,
                std::shared_ptr<const settings::Settings> settings,
                std::shared_ptr<config::Store> store);

// Builds the program's tree, the matchmaking tree mounted under its entry.
// Building reads, loads and registers nothing; the actions use `deps` when
// they run.
std::unique_ptr<cmdline::Command> NewRootCommand(const Deps& deps);

// Start-up: registers the start-up hooks in the program's fixed order.
// Ends the process when there is no home directory.
void Init(const settings::Settings& settings);

}  // namespace tavrik::cmd
