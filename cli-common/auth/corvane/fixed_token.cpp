/*
 * Wraps a base transport so that a fixed bearer token is attached only to https requests whose
 * origin equals the trusted one. Any other request has its Authorization header removed. The
 * client built on it refuses https-to-http redirects. Because the check runs on every RoundTrip
 * call, each hop is judged by its own address.
 */
#include "cli-common/auth/corvane/fixed_token.h"

#include <utility>

#include "cli-common/url/url.h"

namespace tavrik::corvane {

namespace {

class fixedTokenRoundTripper : public platform::Transport {
public:
    fixedTokenRoundTripper(std::string token, std::string trustedOrigin,
                           std::shared_ptr<platform::Transport> base)
        : token_(std::move(token)), origin_(url::Origin(trustedOrigin)), base_(std::move(base)) {}

    Result<platform::Response> RoundTrip(platform::Request& req) override {
        const std::string origin = url::Origin(req.url);
        // Scheme and origin must both match; an http request to the same host, or any other
        // origin, loses even a header the caller set.
        if (origin.rfind("https://", 0) == 0 && origin == origin_)
            req.headers.Set("Authorization", "Bearer " + token_);
        else
            req.headers.Del("Authorization");
        return base_->RoundTrip(req);
    }

private:
    std::string token_;
    std::string origin_;
    std::shared_ptr<platform::Transport> base_;
};

}  // namespace

std::shared_ptr<platform::Client> NewFixedTokenClient(std::string token, std::string trustedOrigin,
                                                      std::shared_ptr<platform::Transport> base) {
    auto transport = std::make_shared<fixedTokenRoundTripper>(
        std::move(token), std::move(trustedOrigin), std::move(base));
    platform::ClientOptions options;
    options.refuseDowngrade = true;
    return std::make_shared<platform::Client>(std::move(transport), options);
}

}  // namespace tavrik::corvane
