#pragma once
// Where a run's configuration comes from and goes back to.  The file store
// owns the configuration file's rules: its default path, loading with the
// fall-back to a default record, keeping the bytes of a damaged file, and
// saving under a lock shared with other runs, so that runs in parallel keep
// each other's changes: a run writes only the fields it changed, onto the
// file as it is when it saves.  The memory store is for tests.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli-common/auth/corvane/token_store.h"
#include "cli-common/config/config.h"
#include "cli-common/utils/error.h"

namespace tavrik::config {

class Store : public corvane::TokenStore {
public:
    // The run's record, loaded on the first call.  When no record can be
    // established this raises a critical failure (platform::CriticalFailure)
    // and returns nullptr afterwards.
    virtual UserConfig* Get() = 0;
    // Saves what the run changed in the record Get returned.  Errors read
    // "serializing config: …" or "writing config: …".
    virtual Error Save() = 0;
    // Writes `cfg` whole in place of whatever the file holds (the config
    // command's fall-back record).
    virtual Error Write(const UserConfig& cfg) = 0;
    // Where the configuration lives, as shown to the user.
    virtual std::string Path() const = 0;
};

// The configuration file at `path`; the lock is `path` + ".lock".
// `onSlowWait` is told once per wait for another run that lasts a second.
std::unique_ptr<Store> NewFileStore(std::string path, std::function<void()> onSlowWait = {});

// A record in memory, for tests: what was saved and stored is kept.
class MemoryStore : public Store {
public:
    explicit MemoryStore(UserConfig initial = {});
    UserConfig* Get() override { return &record; }
    Error Save() override;
    Error Write(const UserConfig& cfg) override;
    std::string Path() const override { return "/home/user/.tavrik"; }
    std::unique_ptr<Hold> HoldForSignIn() override;
    std::optional<corvane::Credentials> StoredByOthers() override;
    void StoreNow(const corvane::Credentials& creds) override { stored.push_back(creds); }

    UserConfig record;
    std::vector<UserConfig> saved;
    std::vector<corvane::Credentials> stored;
    // Returned (once) by StoredByOthers: what another run stored.
    std::optional<corvane::Credentials> othersStored;
    int holds = 0;
    Error failure;  // returned by Save and Write when set
};

}  // namespace tavrik::config
