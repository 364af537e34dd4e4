#pragma once
// The authorizing transport: puts the user's bearer token on requests.

#include <map>
#include <memory>
#include <string>

#include "cli-common/auth/corvane/credentials.h"
#include "cli-common/platform/http.h"

namespace tavrik::corvane {

// Returns an HTTP client (no overall time-out, redirects followed) on a
// transport of `ctx` that asks `creds` for a token before each request.  Sets
// clientID, binds `creds` to `ctx` and turns on token validation for it.
//
// The token goes only to https requests for one origin: `trustedOrigin`
// (scheme://host[:port]) when given, else the origin of the first request the
// client sends, which for the matchmaking client is its API base URL.  Hops
// of a redirect to any other origin go out without "Authorization", and a
// redirect from https to http is refused.
std::shared_ptr<platform::Client> NewCorvaneAuthClient(
    std::shared_ptr<const platform::Context> ctx, std::shared_ptr<Credentials> creds,
    std::map<std::string, std::string> headers = {}, std::string trustedOrigin = {});

// Exposed for tests; NewCorvaneAuthClient is the way to get one.
class corvaneRoundTripper : public platform::Transport {
public:
    corvaneRoundTripper(std::shared_ptr<Credentials> credentials,
                        std::map<std::string, std::string> headers, std::string trustedOrigin,
                        std::shared_ptr<platform::Transport> base);
    Result<platform::Response> RoundTrip(platform::Request& req) override;

    std::shared_ptr<Credentials> credentials;
    std::map<std::string, std::string> headers;

private:
    std::string origin_;
    std::shared_ptr<platform::Transport> base_;
};

}  // namespace tavrik::corvane
