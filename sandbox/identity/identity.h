#pragma once
// The identity service's endpoints as tavrik uses them: the authorize page
// (approves at once as the sandbox user and sends the browser back to the
// loopback redirect URI with a code), the token endpoint (authorization-code
// grant with a PKCE S256 check, refresh grant with rotation), the key set,
// and the legacy JSON login with the password grant for users added with
// `tavrik-sandbox user add`.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "sandbox/http/message.h"
#include "sandbox/store/store.h"
#include "sandbox/tls/jwt.h"

namespace tavrik::sandbox::identity {

// Who the authorize page signs in.
inline constexpr const char* kSandboxUser = "sandbox";
inline constexpr const char* kSandboxEmail = "sandbox@tavrik-sandbox.localhost";
// Tokens from the legacy login belong to tavrik's client id.
inline constexpr const char* kLegacyClient = "qvn_cli";

inline constexpr std::int64_t kAccessTokenSeconds = 3600;
inline constexpr std::int64_t kCodeMillis = 60 * 1000;
inline constexpr std::int64_t kRefreshMillis = 30LL * 24 * 3600 * 1000;

class IdentityService {
public:
    IdentityService(store::Store& store, const tls::TokenSigner& signer,
                    std::shared_ptr<platform::Clock> clock)
        : store_(store), signer_(signer), clock_(std::move(clock)) {}

    // The answer for an identity endpoint, or nothing for any other path.
    std::optional<http::Response> Handle(const http::Request& req);

private:
    http::Response authorize(const http::Request& req);
    http::Response token(const http::Request& req);
    http::Response login(const http::Request& req);
    // A new access token and refresh token for `user`; the lifetime as a
    // JSON string (OAuth endpoint) or number (legacy login).  The refresh
    // token joins `family` (empty: it starts one).
    Result<nlohmann::json> issue(const std::string& user, const std::string& clientID,
                                 bool numericLifetime, const std::string& family = "");

    std::int64_t nowMillis() const { return MillisNow(*clock_); }

    store::Store& store_;
    const tls::TokenSigner& signer_;
    std::shared_ptr<platform::Clock> clock_;
};

// The claims of an access token for `user` (its e-mail address `email`),
// issued to `clientID` at `nowSeconds`, valid for `lifetimeSeconds`.
nlohmann::json AccessClaims(const std::string& user, const std::string& email,
                            const std::string& clientID, std::int64_t nowSeconds,
                            std::int64_t lifetimeSeconds);

// True for http://localhost, http://127.0.0.1 and http://[::1] URLs (any
// port): the only places the authorize page sends a browser with a code.
bool IsLoopbackRedirect(const std::string& uri);

}  // namespace tavrik::sandbox::identity
