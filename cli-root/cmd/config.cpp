#include "cli-root/cmd/config.h"

#include <algorithm>
#include <vector>

#include "cli-common/platform/log.h"
#include "cli-common/text/ascii.h"

namespace tavrik::cmd {

namespace {

std::map<std::string, ConfigSetting>& table() {
    static std::map<std::string, ConfigSetting> settings;
    return settings;
}

std::string settingName;
std::string settingValue;

std::string fmtQuoted(const std::string& format, const std::string& value) {
    // Formats of this command hold exactly one "%s".
    auto pos = format.find("%s");
    return format.substr(0, pos) + value + format.substr(pos + 2);
}

void ensureConfigName() {
    if (settingName.empty()) platform::LogFatal("'name' flag must be specified");
}

void ensureConfigValue() {
    if (settingValue.empty()) platform::LogFatal("'value' flag must be specified");
}

const ConfigSetting* lookup(const std::string& name) {
    auto it = configAccess().find(text::ToLower(name));
    return it == configAccess().end() ? nullptr : &it->second;
}

Error getValue(cmdline::Command& cmd, const std::vector<std::string>&) {
    ensureConfigName();
    const ConfigSetting* setting = lookup(settingName);
    if (!setting || !setting->Getter)
        platform::LogFatal(fmtQuoted("Couldn't find setting named '%s'", settingName));
    cmd.OutOrStdout() << setting->Getter() << "\n";
    return {};
}

Error setValue(cmdline::Command&, const std::vector<std::string>&) {
    ensureConfigName();
    ensureConfigValue();
    const ConfigSetting* setting = lookup(settingName);
    if (!setting || !setting->Setter)
        platform::LogFatal(fmtQuoted("Couldn't find setting named '%s'", settingName));
    if (auto err = setting->Setter(settingValue))
        platform::LogFatal(fmtQuoted("Error setting value: '%s'", err.message()));
    // A failure here is reported by the end-of-run save, which writes again.
    (void)getConfigInstance().Save();
    return {};
}

Error listValues(cmdline::Command& cmd, const std::vector<std::string>&) {
    config::UserConfig shown = getConfigInstance();
    if (shown.CorvaneCredentials) {
        auto creds = std::make_shared<corvane::Credentials>(*shown.CorvaneCredentials);
        if (!creds->AuthToken.empty()) creds->AuthToken = "(hidden)";
        if (!creds->RefreshToken.empty()) creds->RefreshToken = "(hidden)";
        shown.CorvaneCredentials = creds;
    }
    auto text = config::Marshal(shown);
    if (!text.ok()) platform::LogFatal("Couldn't read config");
    cmd.OutOrStdout() << *text << "\n";
    return {};
}

// "Available Setting Names:" list of the names that have the accessor.
std::string namesWith(bool (*has)(const ConfigSetting&)) {
    std::vector<std::string> names;
    for (const auto& [name, setting] : configAccess())
        if (has(setting)) names.push_back(name);
    std::sort(names.begin(), names.end());
    std::string joined;
    for (size_t i = 0; i < names.size(); ++i) joined += (i ? "\n" : "") + names[i];
    return joined;
}

void addNameFlag(cmdline::Command& cmd) {
    cmd.Flags().String(&settingName, "name", "n", "", "The name to the config value");
}

void addValueFlag(cmdline::Command& cmd) {
    cmd.Flags().String(&settingValue, "value", "v", "", "The value of the config setting");
}

std::unique_ptr<cmdline::Command> newCommand(const std::string& use,
                                             std::vector<std::string> aliases,
                                             const std::string& shortDesc,
                                             const std::string& longDesc,
                                             const std::string& example, cmdline::Action run) {
    auto cmd = std::make_unique<cmdline::Command>();
    cmd->use = use;
    cmd->aliases = std::move(aliases);
    cmd->shortDesc = shortDesc;
    cmd->longDesc = longDesc;
    cmd->example = example;
    cmd->run = std::move(run);
    return cmd;
}

}  // namespace

const std::map<std::string, ConfigSetting>& configAccess() {
    return table();
}

void initConfigSettings() {
    auto& settings = table();
    settings["project"] = {[] { return getConfigInstance().Project; },
                           [](const std::string& v) {
                               getConfigInstance().Project = v;
                               return Error();
                           }};
    settings["env"] = {[] { return getConfigInstance().Env; },
                       [](const std::string& v) {
                           auto& cfg = getConfigInstance();
                           cfg.Env = v;
                           return cfg.InitCorvaneCredentials();
                       }};
    settings["region"] = {[] { return getConfigInstance().Region; },
                          [](const std::string& v) {
                              getConfigInstance().Region = v;
                              return Error();
                          }};
    settings["corvaneoauthtoken"] = {[] {
                                         auto& creds = getConfigInstance().CorvaneCredentials;
                                         return creds ? creds->AuthToken : std::string();
                                     },
                                     nullptr};
}

config::UserConfig& getConfigInstance() {
    // Only the main thread runs commands; a plain flag guards the first call.
    // (A critical failure below propagates to main, so no second call
    // happens after it.)
    static config::UserConfig* instance = nullptr;
    if (instance) return *instance;
    try {
        instance = config::Config();
    } catch (const platform::CriticalFailure&) {
        instance = nullptr;
    }
    if (!instance) {
        platform::LogPrintln("Initializing default config file. . .");
        static config::UserConfig fallback;
        if (fallback.Save())
            platform::LogCritical("Critical Error: Could not read or write user config file.");
        instance = &fallback;
    }
    return *instance;
}

std::unique_ptr<cmdline::Command> newConfigCommand() {
    auto config = newCommand("config", {}, "Configure account context",
                             "This command can be to view/edit user configuration data, such as:\n"
                             "Env, Project, Region, etc.",
                             "", nullptr);

    auto get = newCommand(
        "get", {"g"}, "Get a Config Value",
        "Finds the config setting matching the specified name and returns its value.\n"
        "If a config value with the specified name does not exist, returns an error.\n"
        "Available Setting Names:\n" +
            namesWith([](const ConfigSetting& s) { return static_cast<bool>(s.Getter); }),
        "get --name user/environment/current", getValue);
    addNameFlag(*get);

    auto set = newCommand(
        "set", {"s"}, "Set a Config Value",
        "Sets the config setting matching the specified name and returns its value.\n"
        "If a config value with the specified name does not exist, returns an error.\n"
        "Available Setting Names:\n" +
            namesWith([](const ConfigSetting& s) { return static_cast<bool>(s.Setter); }),
        "set --name user/environment/current --value someValue", setValue);
    addNameFlag(*set);
    addValueFlag(*set);

    auto list = newCommand("list", {"l"}, "List current Config Values",
                           "Lists all the values currently stored in the configuration file "
                           "stored at " +
                               config::ConfigFilePath().value(),
                           "list", listValues);

    config->AddCommand(std::move(get));
    config->AddCommand(std::move(set));
    config->AddCommand(std::move(list));
    return config;
}

}  // namespace tavrik::cmd
