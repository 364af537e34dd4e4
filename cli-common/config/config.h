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

    // Makes sure there is a credentials record, and fails when `Env` names
    // no environment the identity service has:
    //   init corvane credentials: generate URL for environment foo: invalid environment
    Error InitCorvaneCredentials();
};

// A copy that shares nothing with `cfg` (the credentials included).
UserConfig Clone(const UserConfig& cfg);

// Copies into `target` every field that the file keeps in which `mine`
// differs from `seen` (the credentials count as one field): what a run
// changed, applied onto the record as another run may have left it.
void ApplyChanges(const UserConfig& seen, const UserConfig& mine, UserConfig& target);

// Serialises a record in the file's layout.
Result<std::string> Marshal(const UserConfig& cfg);
// Decodes a document; an empty document gives an empty record.
Result<UserConfig> Unmarshal(const std::string& text);

// The record a run works with, made from the file's text as the loader
// makes it: decoded, and its credentials bound to its environment.  Fails
// when the text does not decode or `env` names no environment.
Result<UserConfig> Establish(const std::string& text);

}  // namespace tavrik::config
