#pragma once
// The identity-service credentials of the user: account name, tokens and the
// settings derived from the configured environment.

#include <chrono>
#include <functional>
#include <string>

#include "cli-common/utils/error.h"

namespace tavrik::corvane {

// Wall-clock instant with the UTC offset it was taken in (what the
// configuration file records for the token expiry).
struct Timestamp {
    std::chrono::sys_time<std::chrono::nanoseconds> instant{};  // UTC
    int offsetSeconds = 0;  // zone offset of the local time it stands for
    // The zero value: 0001-01-01T00:00:00Z.
    static Timestamp Zero();
    static Timestamp Now();  // local time
    bool IsZero() const;
    Timestamp Add(std::chrono::seconds s) const;
    bool Before(const Timestamp& other) const { return instant < other.instant; }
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
};

// The identity service's domain (TAVRIK_IDENTITY_DOMAIN, read once).
const std::string& identityDomain();

}  // namespace tavrik::corvane
