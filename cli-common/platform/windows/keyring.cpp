#include "cli-common/platform/keyring.h"

namespace tavrik::platform {

const Error ErrSecretNotFound("secret not found in keyring");

namespace {

class CredentialKeyring : public Keyring {
public:
    Result<std::string> Get(const std::string&, const std::string&) override {
        return Error("credential store: not available yet");
    }
    Error Set(const std::string&, const std::string&, const std::string&) override {
        return Error("credential store: not available yet");
    }
    Error Delete(const std::string&, const std::string&) override {
        return Error("credential store: not available yet");
    }
};

}  // namespace

std::shared_ptr<Keyring> NewSystemKeyring(std::chrono::milliseconds) {
    return std::make_shared<CredentialKeyring>();
}

}  // namespace tavrik::platform
