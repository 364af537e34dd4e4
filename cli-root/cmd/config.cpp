/*
 * Implements the config command, whose get, set and list subcommands work through one lower-case
 * table of getter and setter lambdas. They reach the user configuration only through ConfigDeps,
 * whose two lambdas share a ConfigRecord. That record loads the store's record on first use, or
 * writes and adopts a default one when loading fails critically. Set saves right after changing a
 * value. A missing flag, an unknown name, a setter error or a failed marshal ends the process
 * through LogFatal instead of returning an Error. List prints a copy of the configuration with its
 * tokens masked.
 */
#include "cli-root/cmd/config.h"

#include <algorithm>
#include <ostream>
#include <vector>

#include "cli-common/platform/log.h"
#include "cli-common/text/ascii.h"

namespace tavrik::cmd {

namespace {

// Filled from the --name flag before getValue runs.
struct GetOptions {
    std::string name;
};

struct SetOptions {
    std::string name;
    std::string value;
};

// List binds no flags.
struct NoOptions {};

using Context = cmdline::Context<ConfigDeps>;

// Fills the first "%s": ("Couldn't find setting named '%s'", "foo") gives "Couldn't find setting
// named 'foo'".
std::string fmtQuoted(const std::string& format, const std::string& value) {
    // Formats of this command hold exactly one "%s".
    auto pos = format.find("%s");
    return format.substr(0, pos) + value + format.substr(pos + 2);
}

// An empty flag counts as missing, so a setting cannot be set to the empty string.
void ensureConfigName(const std::string& name) {
    if (name.empty()) platform::LogFatal("'name' flag must be specified");
}

void ensureConfigValue(const std::string& value) {
    if (value.empty()) platform::LogFatal("'value' flag must be specified");
}

// Case-insensitive because the table keys are lower case: "Project" finds "project".
const ConfigSetting* lookup(const std::string& name) {
    auto it = configAccess().find(text::ToLower(name));
    return it == configAccess().end() ? nullptr : &it->second;
}

// A name whose setting has no getter is reported exactly like an unknown name.
Error getValue(const GetOptions& options, Context& ctx) {
    ensureConfigName(options.name);
    const ConfigSetting* setting = lookup(options.name);
    if (!setting || !setting->Getter)
        platform::LogFatal(fmtQuoted("Couldn't find setting named '%s'", options.name));
    ctx.out << setting->Getter(ctx.deps.userConfig()) << "\n";
    return {};
}

// Settable names are project, env and region; corvaneoauthtoken has no setter and is reported as
// unknown here.
Error setValue(const SetOptions& options, Context& ctx) {
    ensureConfigName(options.name);
    ensureConfigValue(options.value);
    const ConfigSetting* setting = lookup(options.name);
    if (!setting || !setting->Setter)
        platform::LogFatal(fmtQuoted("Couldn't find setting named '%s'", options.name));
    config::UserConfig& cfg = ctx.deps.userConfig();
    // A setter error ends the process before anything is saved.
    if (auto err = setting->Setter(cfg, options.value))
        platform::LogFatal(fmtQuoted("Error setting value: '%s'", err.message()));
    // A failure here is reported by the end-of-run save, which writes again.
    (void)ctx.deps.save(cfg);
    return {};
}

// Works on a copy so that masking never touches the record that get and set use.
Error listValues(const NoOptions&, Context& ctx) {
    config::UserConfig shown = ctx.deps.userConfig();
    if (shown.CorvaneCredentials) {
        // The copied configuration still points at the same credentials object, so a separate copy
        // is made and masked instead.
        auto creds = std::make_shared<corvane::Credentials>(*shown.CorvaneCredentials);
        // An empty token stays empty, so the listing still shows when no token is set.
        if (!creds->AuthToken.empty()) creds->AuthToken = "(hidden)";
        if (!creds->RefreshToken.empty()) creds->RefreshToken = "(hidden)";
        shown.CorvaneCredentials = creds;
    }
    auto text = config::Marshal(shown);
    if (!text.ok()) platform::LogFatal("Couldn't read config");
    ctx.out << *text << "\n";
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

// Get and set share the same --name/-n flag.
void bindName(cmdline::FlagSet& flags, std::string& name) {
    flags.String(&name, "name", "n", "", "The name to the config value");
}

std::map<std::string, ConfigSetting> makeTable() {
    std::map<std::string, ConfigSetting> settings;
    // Project and region setters cannot fail and always return an empty Error.
    settings["project"] = {[](const config::UserConfig& cfg) { return cfg.Project; },
                           [](config::UserConfig& cfg, const std::string& v) {
                               cfg.Project = v;
                               return Error();
                           }};
    settings["env"] = {[](const config::UserConfig& cfg) { return cfg.Env; },
                       [](config::UserConfig& cfg, const std::string& v) {
                           cfg.Env = v;
                           // Changing env also rebuilds the credentials, and that call's error is
                           // the setter's result.
                           return cfg.InitCorvaneCredentials();
                       }};
    settings["region"] = {[](const config::UserConfig& cfg) { return cfg.Region; },
                          [](config::UserConfig& cfg, const std::string& v) {
                              cfg.Region = v;
                              return Error();
                          }};
    // Read-only: get prints the raw auth token, or an empty line when no credentials exist, while
    // list masks it.
    settings["corvaneoauthtoken"] = {
        [](const config::UserConfig& cfg) {
            return cfg.CorvaneCredentials ? cfg.CorvaneCredentials->AuthToken : std::string();
        },
        nullptr};
    return settings;
}

}  // namespace

// The table is built once, on first use, and returned by reference from then on.
const std::map<std::string, ConfigSetting>& configAccess() {
    static const std::map<std::string, ConfigSetting> settings = makeTable();
    return settings;
}

namespace {

// The record the config command works on, settled on first use.
class ConfigRecord {
public:
    // Holds the store; nothing is read until get() is called.
    explicit ConfigRecord(std::shared_ptr<config::Store> store) : store_(std::move(store)) {}

    // After the first call it returns the cached record. Until then it tries store_->Get(),
    // treating both a CriticalFailure and a null result as a failed load.
    config::UserConfig& get() {
        if (instance_) return *instance_;
        try {
            instance_ = store_->Get();
        } catch (const platform::CriticalFailure&) {
            instance_ = nullptr;
        }
        if (!instance_) {
            // A critical failure below propagates to main, so no second call
            // happens after it.
            platform::LogPrintln("Initializing default config file. . .");
            fallback_ = std::make_unique<config::UserConfig>();
            // A failed write of the default record is critical and leaves instance_ unset.
            if (store_->Write(*fallback_))
                platform::LogCritical("Critical Error: Could not read or write user config file.");
            instance_ = fallback_.get();
        }
        return *instance_;
    }

    // The store's Save() receives no argument, so saving any other record relies on it being the
    // store's own.
    Error save(const config::UserConfig& cfg) {
        // The fall-back record is no run's record: it is written whole.
        return &cfg == fallback_.get() ? store_->Write(cfg) : store_->Save();
    }

private:
    std::shared_ptr<config::Store> store_;
    // Points either at the store's record or at fallback_, and never owns it.
    config::UserConfig* instance_ = nullptr;
    // Owns the default record, used only when loading failed.
    std::unique_ptr<config::UserConfig> fallback_;
};

}  // namespace

// Both lambdas capture the same shared record, so a value changed through userConfig is the one
// save writes. The record lives as long as either lambda does.
ConfigDeps NewConfigDeps(std::shared_ptr<config::Store> store) {
    auto record = std::make_shared<ConfigRecord>(store);
    return {
        .configFilePath = store->Path(),
        .userConfig = [record]() -> config::UserConfig& { return record->get(); },
        .save = [record](const config::UserConfig& cfg) { return record->save(cfg); },
    };
}

// The help text of get and set lists the names from the table as it is when the command is built.
std::unique_ptr<cmdline::Command> newConfigCommand(ConfigDeps deps) {
    auto config = cmdline::NewCommand({
        .use = "config",
        .shortDesc = "Configure account context",
        .longDesc = "This command can be to view/edit user configuration data, such as:\n"
                    "Env, Project, Region, etc.",
    });

    config->AddCommand(cmdline::NewCommand<GetOptions>(
        {
            .use = "get",
            .aliases = {"g"},
            .shortDesc = "Get a Config Value",
            .longDesc =
                "Finds the config setting matching the specified name and returns its value.\n"
                "If a config value with the specified name does not exist, returns an error.\n"
                "Available Setting Names:\n" +
                namesWith([](const ConfigSetting& s) { return static_cast<bool>(s.Getter); }),
            .example = "get --name user/environment/current",
        },
        deps, [](cmdline::FlagSet& flags, GetOptions& o) { bindName(flags, o.name); }, getValue));

    config->AddCommand(cmdline::NewCommand<SetOptions>(
        {
            .use = "set",
            .aliases = {"s"},
            .shortDesc = "Set a Config Value",
            .longDesc =
                "Sets the config setting matching the specified name and returns its value.\n"
                "If a config value with the specified name does not exist, returns an error.\n"
                "Available Setting Names:\n" +
                namesWith([](const ConfigSetting& s) { return static_cast<bool>(s.Setter); }),
            .example = "set --name user/environment/current --value someValue",
        },
        deps,
        [](cmdline::FlagSet& flags, SetOptions& o) {
            bindName(flags, o.name);
            flags.String(&o.value, "value", "v", "", "The value of the config setting");
        },
        setValue));

    config->AddCommand(cmdline::NewCommand<NoOptions>(
        {
            .use = "list",
            .aliases = {"l"},
            .shortDesc = "List current Config Values",
            .longDesc = "Lists all the values currently stored in the configuration file "
                        "stored at " +
                        deps.configFilePath,
            .example = "list",
        },
        deps, nullptr, listValues));

    return config;
}

}  // namespace tavrik::cmd
