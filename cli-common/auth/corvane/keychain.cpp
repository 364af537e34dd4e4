// The password of the legacy sign-in lives in the OS credential store, never
// in the record or the configuration file.

#include <chrono>

#include "cli-common/auth/corvane/credentials.h"
#include "cli-common/platform/keyring.h"
#include "cli-common/utils/utils.h"

namespace tavrik::corvane {

Result<std::string> Credentials::Password() {
    return platform::CurrentKeyring().Get(serviceName, UserName);
}

Error Credentials::SetPassword(const std::string& password) {
    return platform::CurrentKeyring().Set(serviceName, UserName, password);
}

Error Credentials::ClearCredentials() {
    Error err = platform::CurrentKeyring().Delete(serviceName, UserName);
    if (err) UserName.clear();
    Timestamp epoch = Timestamp::Now();
    epoch.seconds = std::chrono::sys_seconds{};
    epoch.nanos = 0;
    TokenExpiration = epoch;
    AuthToken.clear();
    RefreshToken.clear();
    return err;
}

Error Credentials::requestUserLogin() {
    auto user = utils::ScanUserInput("Please Enter Username:", false);
    UserName = user.answer;
    if (user.err) return user.err;

    auto password = utils::ScanUserInput("Please Enter Your Password:", true);
    if (password.err) return password.err;

    if (Error err = platform::CurrentKeyring().Set(serviceName, UserName, password.answer))
        return wrap("Error storing password in keychain", err);
    return {};
}

}  // namespace tavrik::corvane
