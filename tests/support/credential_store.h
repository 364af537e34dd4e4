#pragma once
// The credential store of the tavrik binary under test, as the end-to-end
// tests reach it from outside: the Secret Service of the session bus through
// secret-tool; for a Windows build run under a launcher, Credential Manager
// of the launcher's prefix through tavrik-test-credentials.exe, named by
// TAVRIK_TEST_CREDENTIALS_TOOL.

#include <map>
#include <memory>
#include <string>

namespace tavrik::testing {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // Creates the entry of (service, account) or replaces its secret.
    virtual void Store(const std::string& service, const std::string& account,
                       const std::string& secret) = 0;
    // The secret as stored; empty when there is none.
    virtual std::string Lookup(const std::string& service, const std::string& account) = 0;
    // Removes the entry, if there is one.
    virtual void Clear(const std::string& service, const std::string& account) = 0;
    // What a run of the tool needs in its environment to reach the store.
    virtual std::map<std::string, std::string> ToolEnv() const = 0;
};

// The store of the binary RunTavrik starts; nothing, with the reason in
// `whyNot`, when it cannot be reached from here.
std::unique_ptr<CredentialStore> CredentialStoreOfTool(std::string& whyNot);

}  // namespace tavrik::testing
