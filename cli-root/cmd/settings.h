#pragma once
// The process-wide settings registry and the sample-settings start-up hook:
// it looks for ".cli-cmd-test.<ext>" in the home directory and announces the
// file it finds.  No command reads a value from it.

#include <string>
#include <vector>

#include "cli-common/utils/error.h"

namespace tavrik::cmd {

struct SettingsRegistry {
    std::vector<std::string> searchPaths;
    std::string baseName;
    std::string fileUsed;  // empty until a file was found and parsed
    bool automaticEnv = false;
};

SettingsRegistry& settingsRegistry();

// Looks in `home` (the settings' home directory).
void sampleSettingsHook(const std::string& home);

// Parses `text` in the format that `extension` names; only success matters.
Error parseSettings(const std::string& extension, const std::string& text);

}  // namespace tavrik::cmd
