#pragma once
// The identity-service credentials as the configuration file keeps them:
// plain data.  What is done with them (reuse, refresh, sign-in, the password
// in the credential store) is the session's business (session.h).

#include <string>

#include "cli-common/auth/corvane/timestamp.h"
#include "cli-common/utils/error.h"

namespace tavrik::corvane {

// OAuth client identifier sent to the token endpoint and the authorize page.
inline constexpr const char* kClientID = "qvn_cli";

struct Credentials {
    std::string UserName;
    std::string AuthToken;
    Timestamp TokenExpiration = Timestamp::Zero();
    std::string RefreshToken;

    // The same values as the file would hold them.
    bool SameAs(const Credentials& other) const;
};

// The identity service's login endpoint for the environment `env` under
// `domain` ("dev" uses "int").  Fails with
//   generate URL for environment <env>: invalid environment
Result<std::string> IdentityLoginURL(const std::string& domain, const std::string& env);

// Fails as IdentityLoginURL does when `env` names no environment of the
// identity service.
Error CheckIdentityEnvironment(const std::string& env);

// The credential store's service name for `programName`.
std::string CredentialServiceName(const std::string& programName);

}  // namespace tavrik::corvane
