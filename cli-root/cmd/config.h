#pragma once
// The `config` command: read and change single settings of the user
// configuration through a table of getters and setters.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "cli-common/cmdline/command.h"
#include "cli-common/config/config.h"

namespace tavrik::cmd {

struct ConfigSetting {
    std::function<std::string(const config::UserConfig&)> Getter;          // empty: not readable
    std::function<Error(config::UserConfig&, const std::string&)> Setter;  // empty: not settable
};

// Lower-case setting name -> accessors.
const std::map<std::string, ConfigSetting>& configAccess();

// The instance the config command works on in a real run: the loaded
// configuration, or a fresh record saved in its place when loading failed
// critically.
config::UserConfig& getConfigInstance();

// What the config command works with.
struct ConfigDeps {
    std::string configFilePath;  // named on the `list` page
    // The configuration the commands read and change, asked for only when a
    // setting is read, changed or listed.
    std::function<config::UserConfig&()> userConfig;
};

std::unique_ptr<cmdline::Command> newConfigCommand(ConfigDeps deps);

}  // namespace tavrik::cmd
