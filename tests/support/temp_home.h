#pragma once
// A throw-away home directory holding the configuration file.

#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace tavrik::testing {

// A temporary directory used as HOME.
class TempHome : public TempDir {
public:
    TempHome();

    // <home>/.tavrik
    std::string configPath() const { return path() + "/.tavrik"; }
    void writeConfig(const std::string& yaml, unsigned mode = 0600) const;
    // The configuration file's text, or nothing when it does not exist.
    std::optional<std::string> readConfig() const;
};

}  // namespace tavrik::testing
