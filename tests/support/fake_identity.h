#pragma once
// A stand-in for the identity service: token endpoint (refresh and
// authorization-code grants with a PKCE check), authorize page, key set and
// the legacy login endpoint, answered in process or (Linux) on an HTTPS
// server on loopback.  Tokens are
// RS256 JWTs signed with RS256Key::Default().

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli-common/utils/error.h"
#include "tests/support/fake_https_server.h"
#include "tests/support/rs256.h"

namespace tavrik::testing {

class FakeIdentity {
public:
    FakeIdentity();
    bool Start() { return server_.Start(); }  // Linux only
    FakeHttpsServer& server() { return server_; }
    // Back to the service's own answers (after tests replaced routes), with
    // the request record cleared.
    void Reset();

    // Domain setting under which api-<env>.<domain> reaches this server.
    std::string domain() const { return server_.domain(); }
    // The credentials' login URL for the integration environment.
    std::string loginURL() const {
        return server_.originFor(std::string("api-int.") + kTestDomain) + "/v1/core/api/login";
    }
    // Where the callback sends the browser afterwards.
    std::string signInOrigin() const {
        return server_.originFor(std::string("id-int.") + kTestDomain);
    }

    // A token as the service issues it: user_info.email = `email`.
    std::string MakeToken(const std::string& email) const;

    // What the service answers (change before the requests arrive).
    std::string email = "dev@example.com";
    std::string expiresIn = "3600";  // of the OAuth token endpoint (a JSON string)
    std::int64_t legacyExpiresIn = 3600;
    std::string legacyUser = "alice";
    std::string legacyPassword = "s3cret";
    std::string refreshToken = "refresh-1";  // accepted, and issued again
    // When set, as real services do: a refresh token is accepted once, and
    // each refresh issues a new one (refreshToken follows).
    bool rotateRefreshTokens = false;
    std::string accessToken;  // issued as it is when set, else MakeToken(email)

    // Counts of requests per path.
    std::size_t count(const std::string& path) const { return server_.requestsTo(path).size(); }

    static constexpr const char* kToken = "/v1/oauth2/token";
    static constexpr const char* kAuthorize = "/v1/oauth2/authorize";
    static constexpr const char* kKeys = "/v1/jwks/auth/keys";
    static constexpr const char* kLogin = "/v1/core/api/login";

private:
    Reply token(const RecordedRequest& req);
    Reply authorize(const RecordedRequest& req);
    Reply login(const RecordedRequest& req);

    FakeHttpsServer server_;
    std::mutex mu_;
    int nextCode_ = 1;
    int nextRefresh_ = 2;
    struct Pending {
        std::string challenge;
        std::string redirectURI;
    };
    std::map<std::string, Pending> codes_;
};

// What a browser did with an authorize URL: the identity service's answer,
// then the loopback callback it was sent to and the callback's answer.
struct BrowserVisit {
    int authorizeStatus = 0;
    std::string callbackURL;
    int callbackStatus = 0;
    std::string callbackLocation;
    std::string callbackBody;
    std::string error;  // a request that failed
};

// Opens `url` the way a browser does in these tests: GET it, and follow one
// redirect to the loopback callback (not further).  Over the network, so
// Linux only (browser_visit.cpp).
BrowserVisit VisitAuthorizeURL(const std::string& url);

// Form fields of an application/x-www-form-urlencoded body or query, decoded,
// in order.
std::vector<std::pair<std::string, std::string>> ParseForm(const std::string& text);
std::string FormValue(const std::string& text, const std::string& key);

}  // namespace tavrik::testing
