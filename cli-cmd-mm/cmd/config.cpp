// The `config` group: list, describe, create or update, and delete the
// project's matchmaking configurations.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>

#include "cli-cmd-mm/cmd/internal.h"
#include "cli-common/platform/log.h"

namespace tavrik::mm {

// Bound to the flags; the three commands with --name share configId.
std::string configPath;
std::string configId;
std::string configText;

namespace {

void addConfigPathFlag(cmdline::Command& command) {
    command.Flags().String(&configPath, "path", "p", "", "Path to local config file");
}

void addConfigNameFlag(cmdline::Command& command) {
    command.Flags().String(&configId, "name", "n", "", "The name of the config to create/update");
    if (!command.Flags().MarkRequired("name"))
        platform::LogFatal(
            wrap("adding config name flag", Error("no such flag defined: \"name\"")).message());
}

void addConfigValueFlag(cmdline::Command& command) {
    command.Flags().String(&configText, "value", "v", "", "The text representing the json config");
}

Error listConfig(const PlatformContext& ctx, cmdline::Command& cmd,
                 const std::vector<std::string>&) {
    cmd.silenceUsage = true;
    auto client = getMatchmakingClient(ctx);
    if (!client) return wrap("creating matchmaking client", client.error());
    auto body = (*client)->ListConfigs();
    if (!body) return wrap("listing configs", body.error());
    printBody(cmd.OutOrStdout(), *body);
    return {};
}

Error describeConfig(const PlatformContext& ctx, cmdline::Command& cmd,
                     const std::vector<std::string>&) {
    cmd.silenceUsage = true;
    auto client = getMatchmakingClient(ctx);
    if (!client) return wrap("creating matchmaking client", client.error());
    auto body = (*client)->DescribeConfig(configId);
    if (!body) return wrap("describing config", body.error());
    printBody(cmd.OutOrStdout(), *body);
    return {};
}

Error deleteConfig(const PlatformContext& ctx, cmdline::Command& cmd,
                   const std::vector<std::string>&) {
    cmd.silenceUsage = true;
    auto client = getMatchmakingClient(ctx);
    if (!client) return wrap("creating matchmaking client", client.error());
    if (Error err = (*client)->DeleteConfig(configId)) return wrap("deleting config", err);
    cmd.OutOrStdout() << "Config '" << configId << "' has been deleted successfully\n";
    return {};
}

Error uploadConfig(const PlatformContext& ctx, cmdline::Command& cmd,
                   const std::vector<std::string>&) {
    cmd.silenceUsage = true;
    // A missing environment or project is reported ahead of any input check.
    auto client = getMatchmakingClient(ctx);
    if (!client) return wrap("creating matchmaking client", client.error());

    if (!configPath.empty()) {
        auto text = readConfigFromFile(configPath);
        if (!text) return text.error();
        configText = std::move(*text);
        if (configText.empty()) return Error("specified config file cannot be empty");
    }
    if (configText.empty())
        return Error("either the --path argument or a non empty --value argument must be provided");
    if (configId.empty()) return Error("ConfigId may not be empty");
    // They would name the collection or its parent once placed in the path.
    if (configId == "." || configId == "..") return Error("ConfigId may not be empty '.' or '..' ");

    auto result = (*client)->CreateOrUpdateConfig(configId, configText);
    if (!result) return wrap("modifying config", result.error());
    return {};
}

// The action `fn` with the context bound.
cmdline::Action withContext(const PlatformContext& ctx,
                            Error (*fn)(const PlatformContext&, cmdline::Command&,
                                        const std::vector<std::string>&)) {
    return [ctx, fn](cmdline::Command& cmd, const std::vector<std::string>& words) {
        return fn(ctx, cmd, words);
    };
}

std::unique_ptr<cmdline::Command> newCommand(std::string use, std::vector<std::string> aliases,
                                             std::string shortDesc, std::string longDesc,
                                             std::string example, cmdline::Action run) {
    auto c = std::make_unique<cmdline::Command>();
    c->use = std::move(use);
    c->aliases = std::move(aliases);
    c->shortDesc = std::move(shortDesc);
    c->longDesc = std::move(longDesc);
    c->example = std::move(example);
    c->run = std::move(run);
    return c;
}

}  // namespace

Result<std::string> readConfigFromFile(const std::string& path) {
    auto fail = [&](int err) { return wrap("reading config file " + path, systemReason(err)); };
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    std::string content;
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return fail(err);
        }
        if (n == 0) break;
        content.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return content;
}

void addConfigCmd(cmdline::Command& root, const PlatformContext& ctx) {
    auto config = newCommand(
        "config", {"c"}, "Configure the deployed matchmaking service",
        "View and Configure Matchmaking Service and Match Function configurations.",
        "config [describe | upload | delete | list ] [--path /usr/cfg] [--name <config UUID>]",
        nullptr);

    auto upload = newCommand("upload --path [path to config file] --value [config text]", {"u"},
                             "Creates or updates config from file",
                             "Creates or updates existing Matchmaking Config, specified by name, "
                             "based on the text in the specified file or\n\tstring literal "
                             "argument.",
                             "upload --name <name of  config> --path /usr/cfg",
                             withContext(ctx, uploadConfig));
    addConfigPathFlag(*upload);
    addConfigNameFlag(*upload);
    addConfigValueFlag(*upload);

    auto del = newCommand("delete --name [name of config]", {"d"}, "Delete config file",
                          "Deletes an existing matchmaking config, specified by name.",
                          "delete --name <name of config>", withContext(ctx, deleteConfig));
    addConfigNameFlag(*del);

    auto list = newCommand("list", {"l"}, "Lists config files",
                           "Displays all existing config files that have been created.", "list",
                           withContext(ctx, listConfig));

    auto describe =
        newCommand("describe", {"get", "desc"}, "Describe a config file",
                   "Displays a description of a configuration that has been created.",
                   "describe --name <name of config>", withContext(ctx, describeConfig));
    addConfigNameFlag(*describe);

    config->AddCommand(std::move(upload));
    config->AddCommand(std::move(del));
    config->AddCommand(std::move(list));
    config->AddCommand(std::move(describe));
    root.AddCommand(std::move(config));
}

}  // namespace tavrik::mm
