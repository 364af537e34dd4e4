/*
 * Wraps a base transport so that each outgoing request first gets the caller's extra headers, then
 * either the session's bearer token or no Authorization header at all, and only then goes to the
 * base transport. The trusted origin is computed once at construction from trustedOrigin; when
 * that comes out empty, the first request's origin is latched instead. Only https requests to
 * exactly that origin get the token. NewCorvaneAuthClient builds the base transport from the
 * session's context, turns on token validation and wraps everything in a client that refuses
 * https-to-http redirects.
 */
#include "cli-common/auth/corvane/round_tripper.h"

#include <utility>

#include "cli-common/url/url.h"

namespace tavrik::corvane {

namespace {

bool isHTTPS(const std::string& origin) {
    return origin.rfind("https://", 0) == 0;
}

}  // namespace

corvaneRoundTripper::corvaneRoundTripper(std::shared_ptr<Session> session,
                                         std::map<std::string, std::string> headers,
                                         std::string trustedOrigin,
                                         std::shared_ptr<platform::Transport> base)
    : session(std::move(session)),
      headers(std::move(headers)),
      origin_(url::Origin(trustedOrigin)),
      base_(std::move(base)) {}

Result<platform::Response> corvaneRoundTripper::RoundTrip(platform::Request& req) {
    // Extra headers are applied before the Authorization decision below, so a caller-supplied
    // "authorization" entry is always overwritten by the bearer or deleted.
    for (const auto& [name, value] : headers)
        req.headers.Set(platform::CanonicalHeaderKey(name), value);

    const std::string origin = url::Origin(req.url);
    // Latching happens on the first call through this transport, so later requests compare against
    // the first origin seen.
    if (origin_.empty()) origin_ = origin;

    if (isHTTPS(origin) && origin == origin_) {
        auto token = session->JWTToken();
        // Returning here means base_ is never called, so nothing goes out when no token can be
        // had.
        if (!token) return wrap("retrieve authorization token", token.error());
        session->ctx->redactor->Add(*token);
        req.headers.Set("Authorization", "Bearer " + *token);
    } else {
        // Not the service the user configured (or not over TLS): it gets
        // no credentials of any kind.
        req.headers.Del("Authorization");
    }
    return base_->RoundTrip(req);
}

std::shared_ptr<platform::Client> NewCorvaneAuthClient(std::shared_ptr<Session> session,
                                                       std::map<std::string, std::string> headers,
                                                       std::string trustedOrigin) {
    session->validationEnabled = true;
    auto base = session->ctx->newTransport({});
    auto transport = std::make_shared<corvaneRoundTripper>(
        std::move(session), std::move(headers), std::move(trustedOrigin), std::move(base));
    platform::ClientOptions options;
    options.refuseDowngrade = true;
    return std::make_shared<platform::Client>(std::move(transport), options);
}

}  // namespace tavrik::corvane
