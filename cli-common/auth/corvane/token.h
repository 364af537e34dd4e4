#pragma once
// Helpers of the token operations: identity-service endpoints, form and JSON
// bodies, the lifetime conversion and the legacy login records.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli-common/auth/corvane/timestamp.h"
#include "cli-common/platform/clock.h"
#include "cli-common/platform/http.h"
#include "cli-common/platform/redact.h"
#include "cli-common/utils/error.h"

namespace tavrik::corvane {

// Token response of the OAuth 2.0 token endpoint.
struct loginResponse {
    std::string AccessToken;   // access_token
    std::string RefreshToken;  // refresh_token
    std::string ExpiresIn;     // expires_in (a JSON string)
};

// Decodes a token-endpoint body; a JSON number in expires_in is an error.
Result<loginResponse> decodeLoginResponse(const std::string& body);

// Response of the legacy login endpoint: like loginResponse, but expires_in
// is a JSON number.
struct loginResponseLegacy {
    std::string AccessToken;     // access_token
    std::string RefreshToken;    // refresh_token
    std::int64_t ExpiresIn = 0;  // expires_in
};

struct passwordGrantBody {
    std::string Username;
    std::string GrantType = "password";
    std::string Password;
};

struct refreshGrantBody {
    std::string GrantType = "refresh_token";
    std::string RefreshToken;
};

// Compact JSON with "<", ">", "&" written as \u003c, \u003e, \u0026, members
// in declaration order.
std::string marshalGrant(const passwordGrantBody& body);
std::string marshalGrant(const refreshGrantBody& body);

// Decodes a legacy login body; a text in expires_in is an error.
Result<loginResponseLegacy> decodeLoginResponseLegacy(const std::string& body);

// True for application/json, text/json, */*+json and */json-* media types.
bool isJSONContentType(const std::string& contentType);

// `url` (the credentials' login URL) with its path replaced by `path` and its
// query dropped (or kept).  Fails when `url` is not an absolute URL.
Result<std::string> identityEndpoint(const std::string& url, const std::string& path,
                                     bool keepQuery = false);

// A base-10 integer with an optional sign, within the signed 64-bit range.
Result<std::int64_t> parseExpiresIn(const std::string& text);

// The instant `seconds` from the clock's now.  Lifetimes beyond a century are
// taken as a century: the service never means more, and the sum must stay
// representable.
Timestamp expiryFromNow(platform::Clock& clock, std::int64_t seconds);

// `body` for an error message, through the run's redaction rule (redact.h):
// values of members named like credentials and every secret of the run
// become "[redacted]", so that none ends up on a terminal or in a log;
// everything else is returned as it is.
std::string redactTokens(platform::Redactor& redactor, const std::string& body);

}  // namespace tavrik::corvane
