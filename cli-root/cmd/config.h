#pragma once
// The `config` command: read and change single settings of the user
// configuration through a table of getters and setters.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "cli-common/cmdline/command.h"
#include "cli-common/config/store.h"

namespace tavrik::cmd {

struct ConfigSetting {
    std::function<std::string(const config::UserConfig&)> Getter;          // empty: not readable
    std::function<Error(config::UserConfig&, const std::string&)> Setter;  // empty: not settable
};

// Lower-case setting name -> accessors.
const std::map<std::string, ConfigSetting>& configAccess();

// What the config command works with.
struct ConfigDeps {
    std::string configFilePath;  // named on the `list` page
    // The configuration the commands read and change, asked for only when a
    // setting is read, changed or listed.
    std::function<config::UserConfig&()> userConfig;
    // Saves that record at once.
    std::function<Error(const config::UserConfig&)> save;
};

// The config command on `store`: the run's record, or, when loading failed
// critically, a fresh record saved in its place.
ConfigDeps NewConfigDeps(std::shared_ptr<config::Store> store);

std::unique_ptr<cmdline::Command> newConfigCommand(ConfigDeps deps);

}  // namespace tavrik::cmd
