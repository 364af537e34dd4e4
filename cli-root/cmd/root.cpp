#include "cli-root/cmd/root.h"

#include "cli-cmd-mm/cmd/root.h"
#include "cli-common/config/config.h"
#include "cli-common/platform/log.h"
#include "cli-root/cmd/config.h"
#include "cli-root/cmd/matchmaking.h"
#include "cli-root/cmd/settings.h"

namespace tavrik::build {
extern const char* const VersionInfo;
extern const char* const VersionCommitHash;
}  // namespace tavrik::build

namespace tavrik::cmd {

namespace {

cmdline::Command& rootCmd() {
    static cmdline::Command root;
    return root;
}

void buildRoot() {
    auto& root = rootCmd();
    root.use = "tavrik";
    root.shortDesc = "The Orlix Cloud Services Command Line Utility";
    root.longDesc =
        "A command line tool for configuring, managing, and interacting with Orlix\n"
        "cloud services.";
    root.version = versionInfo(build::VersionInfo, build::VersionCommitHash);
}

}  // namespace

std::string versionInfo(const std::string& info, const std::string& commitHash) {
    std::string version = info.empty() ? "0.0.0" : info;
    if (!commitHash.empty()) version += " - " + commitHash;
    return version;
}

void Init(const std::shared_ptr<const platform::Context>& ctx) {
    // The configuration file's location is settled before anything else;
    // without a home directory there is nothing the program can do.
    if (!config::HomeDir().ok()) platform::LogFatal("Cannot resolve user's home directory");
    config::ConfigFilePath();

    // The sample settings hook is registered by three modules; each
    // registration runs it once.
    for (int i = 0; i < 3; ++i) cmdline::OnInitialize(sampleSettingsHook);

    // The matchmaking tree registers its own hook as it is built.
    mm::RootCmd(ctx);

    buildRoot();
    initConfigSettings();
    rootCmd().AddCommand(newConfigCommand());
    rootCmd().AddCommand(newMatchmakingCommand(mm::RootCmd(ctx)));
    cmdline::OnInitialize([] { settingsRegistry().automaticEnv = true; });
}

cmdline::Command& RootCommand() {
    return rootCmd();
}

Error Execute(std::vector<std::string> args) {
    rootCmd().SetArgs(std::move(args));
    return rootCmd().Execute();
}

}  // namespace tavrik::cmd
