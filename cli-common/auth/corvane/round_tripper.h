#pragma once
// The authorizing transport: puts the user's bearer token on requests.

#include <map>
#include <memory>
#include <string>

#include "cli-common/auth/corvane/session.h"
#include "cli-common/platform/http.h"

namespace tavrik::corvane {

// Returns an HTTP client (no overall time-out, redirects followed) on a
// transport of the session's platform that asks `session` for a token before
// each request.  Turns on token validation for the session.
//
// The token goes only to https requests for one origin: `trustedOrigin`
// (scheme://host[:port]) when given, else the origin of the first request the
// client sends, which for the matchmaking client is its API base URL.  Hops
// of a redirect to any other origin go out without "Authorization", and a
// redirect from https to http is refused.
std::shared_ptr<platform::Client> NewCorvaneAuthClient(
    std::shared_ptr<Session> session, std::map<std::string, std::string> headers = {},
    std::string trustedOrigin = {});

// Exposed for tests; NewCorvaneAuthClient is the way to get one.
class corvaneRoundTripper : public platform::Transport {
public:
    corvaneRoundTripper(std::shared_ptr<Session> session,
                        std::map<std::string, std::string> headers, std::string trustedOrigin,
                        std::shared_ptr<platform::Transport> base);
    Result<platform::Response> RoundTrip(platform::Request& req) override;

    std::shared_ptr<Session> session;
    std::map<std::string, std::string> headers;

private:
    std::string origin_;
    std::shared_ptr<platform::Transport> base_;
};

}  // namespace tavrik::corvane
