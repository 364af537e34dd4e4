#pragma once
// The identity-service credentials of the user: account name, tokens and the
// settings derived from the configured environment, and every operation on
// them (credentials.cpp).  The pieces those operations are made of live
// beside it: token.h (endpoints, bodies, lifetimes), browser_login.h (proof
// key, callback listener) and jwt.h (token verification).

#include <memory>
#include <string>

#include "cli-common/auth/corvane/timestamp.h"
#include "cli-common/auth/corvane/token.h"
#include "cli-common/platform/context.h"
#include "cli-common/platform/http.h"
#include "cli-common/utils/error.h"

namespace tavrik::corvane {

// OAuth client identifier sent to the token endpoint and the authorize page.
extern std::string clientID;

class Credentials {
public:
    // Persisted.
    std::string UserName;
    std::string AuthToken;
    Timestamp TokenExpiration = Timestamp::Zero();
    std::string RefreshToken;

    // Derived in every run.
    std::string url;
    std::string serviceName;
    std::string codeVerifier;
    std::string codeChallenge;
    bool validationEnabled = false;
    // What the operations reach the network, the credential store, the
    // clock, the terminal and the browser through; set before any of them
    // runs (NewCorvaneAuthClient does).
    std::shared_ptr<const platform::Context> ctx;

    // Binds the record to the identity service of `env` ("dev" uses "int").
    Error Init(const std::string& programName, const std::string& env);

    // Token operations.
    Result<std::string> JWTToken();
    Result<std::string> OAuthToken();
    Error Update();

    // Credential store.
    Result<std::string> Password();
    Error SetPassword(const std::string& password);
    Error ClearCredentials();

    // Steps of the operations above.
    Error tryRefreshToken();
    Result<loginResponse> refreshAuthToken();
    Result<loginResponseLegacy> login(bool useRefresh);
    Result<loginResponse> promptFromBrowser();
    Result<loginResponse> exchangeAuthCodeForJWT(const std::string& authCode,
                                                 const std::string& callbackServerAddr);
    Error validateToken(const std::string& tokenString);
    Error requestUserLogin();

private:
    Timestamp now() const;
    void store(const loginResponse& r, std::int64_t seconds);
    // The client of the legacy login endpoint, made on first use and kept
    // with its cookies for the life of the record: redirects refused.
    platform::Client& legacyClient();
    std::shared_ptr<platform::Client> legacyClient_;
};

// The identity service's domain (TAVRIK_IDENTITY_DOMAIN, read once).
const std::string& identityDomain();

}  // namespace tavrik::corvane
