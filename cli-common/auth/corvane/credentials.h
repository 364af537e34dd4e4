#pragma once
// The identity-service credentials of the user: account name, tokens and the
// settings derived from the configured environment.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "cli-common/utils/error.h"

namespace tavrik::corvane {

// Wall-clock instant with the UTC offset it was taken in (what the
// configuration file records for the token expiry).  Seconds and nanoseconds
// are kept apart because the zero value, year 1, lies far outside the range of
// a 64-bit nanosecond count.
struct Timestamp {
    std::chrono::sys_seconds seconds{};  // UTC, whole seconds
    std::int32_t nanos = 0;              // 0 .. 999'999'999
    int offsetSeconds = 0;  // zone offset of the local time it stands for
    // The zero value: 0001-01-01T00:00:00Z.
    static Timestamp Zero();
    static Timestamp Now();  // local time
    bool IsZero() const;
    Timestamp Add(std::chrono::seconds s) const;
    bool Before(const Timestamp& other) const {
        return seconds < other.seconds || (seconds == other.seconds && nanos < other.nanos);
    }
    bool Equal(const Timestamp& other) const {
        return seconds == other.seconds && nanos == other.nanos;
    }
    // RFC 3339 with trailing zeros of the fraction dropped.
    std::string RFC3339() const;
    static Result<Timestamp> ParseRFC3339(const std::string& text);
};

using OpenBrowserFunc = std::function<Error(const std::string& url)>;

// OAuth client identifier sent to the token endpoint and the authorize page.
extern std::string clientID;

// Token response of the OAuth 2.0 token endpoint.
struct loginResponse {
    std::string AccessToken;   // access_token
    std::string RefreshToken;  // refresh_token
    std::string ExpiresIn;     // expires_in (a JSON string)
};

// Decodes a token-endpoint body; a JSON number in expires_in is an error.
Result<loginResponse> decodeLoginResponse(const std::string& body);

// Outcome of a legacy login request (token.h): record, HTTP status, error.
struct loginResult;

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
    OpenBrowserFunc openBrowserFunc;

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

    // Steps of the operations above (token.cpp, browser_login.cpp, jwt.cpp,
    // keychain.cpp).
    Error tryRefreshToken();
    Result<loginResponse> refreshAuthToken();
    loginResult login(bool useRefresh);
    Result<loginResponse> promptFromBrowser();
    Result<loginResponse> exchangeAuthCodeForJWT(const std::string& authCode,
                                                 const std::string& callbackServerAddr);
    Error validateToken(const std::string& tokenString);
    Error requestUserLogin();
};

// The identity service's domain (TAVRIK_IDENTITY_DOMAIN, read once).
const std::string& identityDomain();

}  // namespace tavrik::corvane
