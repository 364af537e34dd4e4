/*
 * Finds and checks the sample settings file at start-up. sampleSettingsHook records the home
 * directory in the shared registry, and findSettingsFile takes the first path that exists and is
 * not a directory, trying search paths in order and extensions within each. Only when reading and
 * parseSettings both succeed is fileUsed set and the path printed.
 */
#include "cli-root/cmd/settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "cli-common/fs/read_file.h"

namespace tavrik::cmd {

namespace {

// Order matters: with both .cli-cmd-test.json and .cli-cmd-test.yaml in one directory, the json
// file is the one used.
const char* const kExtensions[] = {"json",       "toml",  "yaml", "yml",
                                   "properties", "props", "prop", "hcl"};

bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

struct Found {
    std::string path;
    std::string extension;
};

std::optional<Found> findSettingsFile(const SettingsRegistry& registry) {
    for (const auto& dir : registry.searchPaths)
        for (const char* ext : kExtensions) {
            std::string path = dir + "/" + registry.baseName + "." + ext;
            if (isFile(path)) return Found{path, ext};
        }
    return std::nullopt;
}

}  // namespace

SettingsRegistry& settingsRegistry() {
    static SettingsRegistry registry;
    return registry;
}

void sampleSettingsHook(const std::string& home) {
    if (home.empty()) {
        std::cout << "$HOME is not defined\n" << std::flush;
        std::exit(1);
    }
    auto& registry = settingsRegistry();
    auto& paths = registry.searchPaths;
    // Skips home if it is already listed, so calling the hook again adds no duplicate path.
    if (std::find(paths.begin(), paths.end(), home) == paths.end()) paths.push_back(home);
    registry.baseName = ".cli-cmd-test";
    registry.fileUsed.clear();
    registry.automaticEnv = true;

    auto found = findSettingsFile(registry);
    if (!found) return;
    auto text = fs::ReadFile(found->path);
    if (!text.ok() || parseSettings(found->extension, *text)) return;
    registry.fileUsed = found->path;
    std::cout << "Using config file: " << found->path << "\n";
}

}  // namespace tavrik::cmd
