// The password of the legacy sign-in lives in the OS credential store, never
// in the record or the configuration file.

#include <ctime>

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
    // The epoch as a local time: the zone's offset as it was then.
    Timestamp epoch;
    std::time_t zero = 0;
    std::tm local{};
    localtime_r(&zero, &local);
    epoch.offsetSeconds = static_cast<int>(local.tm_gmtoff);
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
