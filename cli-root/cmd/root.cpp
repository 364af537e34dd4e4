/*
 * Builds the program's command tree and its dependencies. SystemDeps hands the same configuration
 * store to the config command and the matchmaking tree. NewRootCommand attaches the version text
 * and mounts both subtrees. Init ends the run when no home directory is known, otherwise registers
 * the start-up hooks.
 */
#include "cli-root/cmd/root.h"

#include "cli-common/platform/log.h"
#include "cli-root/cmd/matchmaking.h"
#include "cli-root/cmd/settings.h"

namespace tavrik::build {
// Version strings defined outside this file.
extern const char* const VersionInfo;
extern const char* const VersionCommitHash;
}  // namespace tavrik::build

namespace tavrik::cmd {

// ("1.2.3", "abc") gives "1.2.3 - abc"; ("", "") gives "0.0.0"; a hash alone gives "0.0.0 - abc".
std::string versionInfo(const std::string& info, const std::string& commitHash) {
    std::string version = info.empty() ? "0.0.0" : info;
    if (!commitHash.empty()) version += " - " + commitHash;
    return version;
}

Deps SystemDeps(std::shared_ptr<const platform::Context> platform,
                std::shared_ptr<const settings::Settings> settings,
                std::shared_ptr<config::Store> store) {
    // Braced initializers run left to right, so NewConfigDeps copies `store` before it is moved
    // into the matchmaking deps.
    return {
        .config = NewConfigDeps(store),
        .matchmaking = {.platform = std::move(platform),
                        .settings = std::move(settings),
                        .store = std::move(store)},
    };
}

std::unique_ptr<cmdline::Command> NewRootCommand(const Deps& deps) {
    auto root = cmdline::NewCommand({
        .use = "tavrik",
        .shortDesc = "The Orlix Cloud Services Command Line Utility",
        .longDesc = "A command line tool for configuring, managing, and interacting with Orlix\n"
                    "cloud services.",
    });
    root->version = versionInfo(build::VersionInfo, build::VersionCommitHash);
    root->AddCommand(newConfigCommand(deps.config));
    root->AddCommand(newMatchmakingCommand(mm::NewRootCmd(deps.matchmaking)));
    return root;
}

void Init(const settings::Settings& settings) {
    // Without a home directory there is no configuration file, and nothing
    // the program can do.
    if (settings.home.empty()) platform::LogFatal("Cannot resolve user's home directory");

    // The sample settings hook is registered by three modules; each
    // registration runs it once.
    for (int i = 0; i < 3; ++i)
        cmdline::OnInitialize([home = settings.home] { sampleSettingsHook(home); });
    // Registered after the three sample hooks, so it runs after them when the hooks run in
    // registration order.
    cmdline::OnInitialize([] { settingsRegistry().automaticEnv = true; });
}

}  // namespace tavrik::cmd
