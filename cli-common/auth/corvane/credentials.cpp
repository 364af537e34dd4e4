/*
 * Compares credentials as the file holds them and derives the identity service's login URL and the
 * credential-store service name. CheckIdentityEnvironment calls the URL builder only to learn
 * whether it fails.
 */
#include "cli-common/auth/corvane/credentials.h"

#include "cli-common/environments/environments.h"

namespace tavrik::corvane {

bool Credentials::SameAs(const Credentials& other) const {
    return UserName == other.UserName && AuthToken == other.AuthToken &&
           RefreshToken == other.RefreshToken &&
           TokenExpiration.RFC3339() == other.TokenExpiration.RFC3339();
}

Result<std::string> IdentityLoginURL(const std::string& domain, const std::string& env) {
    // "dev" is looked up as "int"; the error message still names env as it was given.
    const std::string lookup = env == "dev" ? "int" : env;
    auto built = environments::BuildURL("https://api%s." + domain + "/v1/core/api/login", lookup);
    if (!built) return wrap("generate URL for environment " + env, built.error());
    return built;
}

Error CheckIdentityEnvironment(const std::string& env) {
    // The domain plays no part in whether the environment exists.
    auto built = IdentityLoginURL("", env);
    return built ? Error() : built.error();
}

std::string CredentialServiceName(const std::string& programName) {
    return programName + "-corvane-auth";
}

}  // namespace tavrik::corvane
