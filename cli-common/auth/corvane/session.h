#pragma once
// A run's dealings with the identity service on the user's behalf: the token
// lifecycle (reuse, refresh and browser sign-in on the default path; the
// password / refresh grant of the legacy login endpoint), the password in
// the credential store, and token validation.  It works on the stored
// credentials record and keeps everything derived from the settings and the
// environment to itself.  The pieces it is made of live beside it: token.h
// (endpoints, bodies, lifetimes), browser_login.h (proof key, callback
// listener) and jwt.h (token verification).

#include <memory>
#include <string>

#include "cli-common/auth/corvane/credentials.h"
#include "cli-common/auth/corvane/token.h"
#include "cli-common/auth/corvane/token_store.h"
#include "cli-common/platform/context.h"
#include "cli-common/platform/http.h"
#include "cli-common/settings/settings.h"
#include "cli-common/utils/error.h"

namespace tavrik::corvane {

class Session {
public:
    // `store`, when given, is where new credentials go at once and where
    // another run's are found; it must outlive the session.
    Session(std::shared_ptr<const platform::Context> ctx, const settings::Settings& settings,
            std::shared_ptr<Credentials> record, TokenStore* store = nullptr);

    // Binds the session to the identity service of `env` ("dev" uses "int")
    // and to the credential store entry of `programName`.
    Error Bind(const std::string& programName, const std::string& env);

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

    std::shared_ptr<Credentials> record;
    std::shared_ptr<const platform::Context> ctx;
    std::string identityDomain;
    bool legacySignIn = false;
    // Derived by Bind.
    std::string url;
    std::string serviceName;
    // Of the sign-in under way.
    std::string codeVerifier;
    std::string codeChallenge;
    bool validationEnabled = false;

private:
    Timestamp now() const;
    bool reusable() const;
    void store(const loginResponse& r, std::int64_t seconds);
    // Takes over what another run stored while this one waited.
    void adoptStored();
    // Stores the record at once, for the runs that wait.
    void persist();
    // The one place a refresh token is given up: it failed, so the next
    // run must not try it again.
    void dropRefreshToken();
    Result<std::string> signInWithBrowser();
    // POSTs `req`'s form to the token endpoint, which answers within a
    // bounded time or not at all.
    Result<platform::Response> postTokenForm(platform::Request req);
    // The client of the legacy login endpoint, made on first use and kept
    // with its cookies for the life of the session: redirects refused.
    platform::Client& legacyClient();
    std::shared_ptr<platform::Client> legacyClient_;
    TokenStore* store_;
};

}  // namespace tavrik::corvane
