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
    std::function<std::string()> Getter;               // empty: not readable
    std::function<Error(const std::string&)> Setter;   // empty: not settable
};

// Lower-case setting name -> accessors.
const std::map<std::string, ConfigSetting>& configAccess();

// Fills the settings table; runs once during start-up.
void initConfigSettings();

// The instance the config command works on: the loaded configuration, or a
// fresh record saved in its place when loading failed critically.
config::UserConfig& getConfigInstance();

std::unique_ptr<cmdline::Command> newConfigCommand();

}  // namespace tavrik::cmd
