#include "cli-root/cmd/root.h"

#include "cli-common/config/config.h"
#include "cli-common/platform/log.h"
#include "cli-root/cmd/matchmaking.h"
#include "cli-root/cmd/settings.h"

namespace tavrik::build {
extern const char* const VersionInfo;
extern const char* const VersionCommitHash;
}  // namespace tavrik::build

namespace tavrik::cmd {

std::string versionInfo(const std::string& info, const std::string& commitHash) {
    std::string version = info.empty() ? "0.0.0" : info;
    if (!commitHash.empty()) version += " - " + commitHash;
    return version;
}

Deps SystemDeps(std::shared_ptr<const platform::Context> platform) {
    return {
        .config = {.configFilePath = config::ConfigFilePath(), .userConfig = getConfigInstance},
        .matchmaking = {.platform = std::move(platform)},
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

void Init() {
    // The configuration file's location is settled before anything else;
    // without a home directory there is nothing the program can do.
    if (!config::HomeDir().ok()) platform::LogFatal("Cannot resolve user's home directory");
    config::ConfigFilePath();

    // The sample settings hook is registered by three modules; each
    // registration runs it once.
    for (int i = 0; i < 3; ++i) cmdline::OnInitialize(sampleSettingsHook);
    cmdline::OnInitialize([] { settingsRegistry().automaticEnv = true; });
}

}  // namespace tavrik::cmd
