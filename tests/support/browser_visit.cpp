// A browser's visit over the network, to a FakeIdentity started on loopback
// (Linux only, as the server is).
#include <chrono>

#include "cli-common/platform/http.h"
#include "tests/support/fake_identity.h"

namespace tavrik::testing {

// Visits the authorize URL without following redirects, then visits its Location by hand, so each
// hop's status can be recorded. A transport error stops the visit with the message in `error`. A
// first answer without a Location leaves the callback fields unset. Each request has 20 s to
// finish.
BrowserVisit VisitAuthorizeURL(const std::string& url) {
    BrowserVisit visit;
    platform::ClientOptions noFollow;
    noFollow.followRedirects = false;
    platform::TransportOptions options;
    options.timeout = std::chrono::seconds(20);
    platform::Client client(platform::NewCurlTransport(options), noFollow);
    platform::Request authorize;
    authorize.url = url;
    auto first = client.Do(authorize);
    if (!first) {
        visit.error = first.error().message();
        return visit;
    }
    visit.authorizeStatus = first->status;
    visit.callbackURL = first->headers.Get("Location");
    if (visit.callbackURL.empty()) return visit;
    platform::Request callback;
    callback.url = visit.callbackURL;
    auto second = client.Do(callback);
    if (!second) {
        visit.error = second.error().message();
        return visit;
    }
    visit.callbackStatus = second->status;
    visit.callbackLocation = second->headers.Get("Location");
    visit.callbackBody = second->body;
    return visit;
}

}  // namespace tavrik::testing
