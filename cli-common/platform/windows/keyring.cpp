// Credential Manager: one generic credential per service, named after it,
// holding the account as its user name and the secret (UTF-8) as its blob.
// A credential of the service saved for another account counts as absent.

#include "cli-common/platform/keyring.h"

#include <windows.h>
// windows.h first: wincred.h relies on its types.
#include <wincred.h>

#include "cli-common/platform/windows/wide.h"

namespace tavrik::platform {

const Error ErrSecretNotFound("secret not found in keyring");

namespace {

using windows::Narrow;
using windows::SystemMessage;
using windows::Widen;

std::string trimSpace(const std::string& s) {
    const char* blanks = " \t\r\n\v\f";
    const auto b = s.find_first_not_of(blanks);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

struct CredentialDeleter {
    void operator()(CREDENTIALW* c) const { CredFree(c); }
};
using Credential = std::unique_ptr<CREDENTIALW, CredentialDeleter>;

// The service's credential when it is the account's; ErrSecretNotFound
// otherwise.
Result<Credential> read(const std::string& service, const std::string& account) {
    CREDENTIALW* raw = nullptr;
    if (!CredReadW(Widen(service).c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
        const DWORD code = GetLastError();
        if (code == ERROR_NOT_FOUND) return ErrSecretNotFound;
        return Error("credential manager: " + SystemMessage(code));
    }
    Credential cred(raw);
    const std::string user = cred->UserName ? Narrow(cred->UserName) : std::string();
    if (user != account) return ErrSecretNotFound;
    return cred;
}

class CredentialKeyring : public Keyring {
public:
    Result<std::string> Get(const std::string& service, const std::string& account) override {
        auto cred = read(service, account);
        if (!cred) return cred.error();
        const auto* blob = reinterpret_cast<const char*>((*cred)->CredentialBlob);
        return trimSpace(std::string(blob, (*cred)->CredentialBlobSize));
    }

    Error Set(const std::string& service, const std::string& account,
              const std::string& secret) override {
        std::wstring target = Widen(service), user = Widen(account);
        std::string blob = secret;
        CREDENTIALW cred{};
        cred.Type = CRED_TYPE_GENERIC;
        cred.TargetName = target.data();
        cred.UserName = user.data();
        cred.CredentialBlob = reinterpret_cast<BYTE*>(blob.data());
        cred.CredentialBlobSize = static_cast<DWORD>(blob.size());
        cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
        if (!CredWriteW(&cred, 0))
            return Error("credential manager: " + SystemMessage(GetLastError()));
        return {};
    }

    Error Delete(const std::string& service, const std::string& account) override {
        auto cred = read(service, account);
        if (!cred) return cred.error();
        if (!CredDeleteW(Widen(service).c_str(), CRED_TYPE_GENERIC, 0)) {
            const DWORD code = GetLastError();
            if (code == ERROR_NOT_FOUND) return ErrSecretNotFound;
            return Error("credential manager: " + SystemMessage(code));
        }
        return {};
    }
};

}  // namespace

// Credential Manager answers at once, without prompts: no time limit needed.
std::shared_ptr<Keyring> NewSystemKeyring(std::chrono::milliseconds) {
    return std::make_shared<CredentialKeyring>();
}

}  // namespace tavrik::platform
