// The `config` group: list, describe, create or update, and delete the
// project's matchmaking configurations.

#include <ostream>

#include "cli-cmd-mm/cmd/internal.h"
#include "cli-common/fs/read_file.h"

namespace tavrik::mm {

namespace {

// Options of describe and delete, which take only the config name.
struct NameOptions {
    std::string name;
};

// Options of upload. A non-empty path overrides value even when both are given.
struct UploadOptions {
    std::string name;
    std::string path;
    std::string value;
};

void bindName(cmdline::FlagSet& flags, std::string& name) {
    // Marks --name required on every command that binds it. uploadConfig still checks for an empty
    // name itself.
    flags.String(&name, "name", "n", "", "The name of the config to create/update").required = true;
}

// Each action builds its own client from the context and prints the service's body as returned.
Error listConfig(const NoOptions&, Context& ctx) {
    auto client = newClient(ctx);
    if (!client) return client.error();
    auto body = (*client)->ListConfigs();
    if (!body) return wrap("listing configs", body.error());
    printBody(ctx.out, *body);
    return {};
}

Error describeConfig(const NameOptions& options, Context& ctx) {
    auto client = newClient(ctx);
    if (!client) return client.error();
    auto body = (*client)->DescribeConfig(options.name);
    if (!body) return wrap("describing config", body.error());
    printBody(ctx.out, *body);
    return {};
}

Error deleteConfig(const NameOptions& options, Context& ctx) {
    auto client = newClient(ctx);
    if (!client) return client.error();
    // The confirmation is printed only when the delete succeeds.
    if (Error err = (*client)->DeleteConfig(options.name)) return wrap("deleting config", err);
    ctx.out << "Config '" << options.name << "' has been deleted successfully\n";
    return {};
}

Error uploadConfig(const UploadOptions& options, Context& ctx) {
    // A missing environment or project is reported ahead of any input check.
    auto client = newClient(ctx);
    if (!client) return client.error();

    std::string configText = options.value;
    if (!options.path.empty()) {
        auto text = readConfigFromFile(options.path);
        if (!text) return text.error();
        configText = std::move(*text);
        // An empty file gets its own message, distinct from the one for missing input.
        if (configText.empty()) return Error("specified config file cannot be empty");
    }
    // Reached when no path was given and --value is empty.
    if (configText.empty())
        return Error("either the --path argument or a non empty --value argument must be provided");
    const std::string& configId = options.name;
    if (configId.empty()) return Error("ConfigId may not be empty");
    // They would name the collection or its parent once placed in the path.
    if (configId == "." || configId == "..") return Error("ConfigId may not be empty '.' or '..' ");

    // The service's reply is not printed, so a successful upload is silent.
    auto result = (*client)->CreateOrUpdateConfig(configId, configText);
    if (!result) return wrap("modifying config", result.error());
    return {};
}

}  // namespace

Result<std::string> readConfigFromFile(const std::string& path) {
    auto content = fs::ReadFile(path);
    // The reason alone: this message names the file its own way.
    if (!content) return wrap("reading config file " + path, content.error().Unwrap());
    return content;
}

std::unique_ptr<cmdline::Command> newConfigCmd(const Deps& deps) {
    // A parent command only, whose subcommands do the work. newCommand<T> binds flags into a T and
    // hands the parsed options and Context to the action.
    auto config = cmdline::NewCommand({
        .use = "config",
        .aliases = {"c"},
        .shortDesc = "Configure the deployed matchmaking service",
        .longDesc = "View and Configure Matchmaking Service and Match Function configurations.",
        .example =
            "config [describe | upload | delete | list ] [--path /usr/cfg] [--name <config UUID>]",
    });

    config->AddCommand(newCommand<UploadOptions>(
        {
            .use = "upload --path [path to config file] --value [config text]",
            .aliases = {"u"},
            .shortDesc = "Creates or updates config from file",
            .longDesc = "Creates or updates existing Matchmaking Config, specified by name, "
                        "based on the text in the specified file or\n\tstring literal argument.",
            .example = "upload --name <name of  config> --path /usr/cfg",
        },
        deps,
        [](cmdline::FlagSet& flags, UploadOptions& o) {
            flags.String(&o.path, "path", "p", "", "Path to local config file");
            bindName(flags, o.name);
            flags.String(&o.value, "value", "v", "", "The text representing the json config");
        },
        uploadConfig));

    config->AddCommand(newCommand<NameOptions>(
        {
            .use = "delete --name [name of config]",
            .aliases = {"d"},
            .shortDesc = "Delete config file",
            .longDesc = "Deletes an existing matchmaking config, specified by name.",
            .example = "delete --name <name of config>",
        },
        deps, [](cmdline::FlagSet& flags, NameOptions& o) { bindName(flags, o.name); },
        deleteConfig));

    // list takes no flags, hence no binder.
    config->AddCommand(newCommand<NoOptions>(
        {
            .use = "list",
            .aliases = {"l"},
            .shortDesc = "Lists config files",
            .longDesc = "Displays all existing config files that have been created.",
            .example = "list",
        },
        deps, nullptr, listConfig));

    // describe also answers to "get" and "desc".
    config->AddCommand(newCommand<NameOptions>(
        {
            .use = "describe",
            .aliases = {"get", "desc"},
            .shortDesc = "Describe a config file",
            .longDesc = "Displays a description of a configuration that has been created.",
            .example = "describe --name <name of config>",
        },
        deps, [](cmdline::FlagSet& flags, NameOptions& o) { bindName(flags, o.name); },
        describeConfig));

    return config;
}

}  // namespace tavrik::mm
