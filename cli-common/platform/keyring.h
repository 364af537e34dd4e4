#pragma once
// The operating system's credential store: one secret per (service, account).

#include <chrono>
#include <memory>
#include <string>

#include "cli-common/utils/error.h"

namespace tavrik::platform {

// "secret not found in keyring": no entry for the service and account.
extern const Error ErrSecretNotFound;

class Keyring {
public:
    virtual ~Keyring() = default;
    // The secret with white space at both ends removed, or ErrSecretNotFound.
    virtual Result<std::string> Get(const std::string& service, const std::string& account) = 0;
    // Creates the entry or replaces its secret.
    virtual Error Set(const std::string& service, const std::string& account,
                      const std::string& secret) = 0;
    // Removes the entry; ErrSecretNotFound when there is none.
    virtual Error Delete(const std::string& service, const std::string& account) = 0;
};

// The platform's store: the Secret Service (through libsecret, loaded on
// first use) on Linux, the login keychain on macOS.  Every call gives up
// after `timeout`, so a locked collection waiting for an unlock prompt, or a
// bus that never answers, ends in an error rather than a hang.
std::shared_ptr<Keyring> NewSystemKeyring(
    std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace tavrik::platform
