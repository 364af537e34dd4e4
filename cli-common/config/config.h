#pragma once
// The per-user configuration record and its YAML file in the home directory.

#include <map>
#include <memory>
#include <string>

#include "cli-common/auth/corvane/credentials.h"
#include "cli-common/utils/error.h"

namespace tavrik::config {

struct UserConfig {
    std::string Env;
    std::string UserId;
    std::string Project;
    std::string Region;
    std::map<std::string, std::string> KeyPairs;
    std::shared_ptr<corvane::Credentials> CorvaneCredentials;

    Error Save() const;
    Error InitCorvaneCredentials();
};

// Serialises a record in the file's layout.
Result<std::string> Marshal(const UserConfig& cfg);
// Decodes a document; an empty document gives an empty record.
Result<UserConfig> Unmarshal(const std::string& text);

// Full path of the configuration file (~/.tavrik), resolved at first use;
// fails when there is no home directory.
Result<std::string> ConfigFilePath();
// Home directory: HOME when not empty, else the password database.
Result<std::string> HomeDir();

// The process-wide instance, loaded on first call.  Raises a critical
// failure (CriticalFailure) when no instance can be established; afterwards
// returns nullptr.
UserConfig* Config();

// Forgets the loaded instance and the cached paths, so that a test can load
// again under another HOME.  Not for use by the program itself.
void ResetConfigForTesting();

}  // namespace tavrik::config
