// The authorizing transport: which requests get the bearer token, and that
// nothing goes out when no token can be had.

#include "cli-common/auth/corvane/round_tripper.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/support/fake_platform.h"

namespace tavrik::corvane {
namespace {

using testing::Reply;

// Records every request and answers from a script.
class ScriptedTransport : public platform::Transport {
public:
    // Each request is copied as it arrived at the base transport, i.e. after the round tripper has
    // edited its headers.
    std::vector<platform::Request> sent;
    // Default script: every request is answered 200 with no headers, so the client never follows
    // anything.
    std::function<platform::Response(const platform::Request&)> answer =
        [](const platform::Request&) {
            platform::Response r;
            r.status = 200;
            return r;
        };
    Result<platform::Response> RoundTrip(platform::Request& req) override {
        sent.push_back(req);
        return answer(req);
    }
};

// A 302 with a Location header makes the client issue a second hop through the same round tripper.
platform::Response redirectTo(const std::string& location) {
    platform::Response r;
    r.status = 302;
    r.headers.Set("Location", location);
    return r;
}

class RoundTripper : public ::testing::Test {
protected:
    void SetUp() override {
        // The token expires an hour after the fake clock's now, well past the five-minute reuse
        // margin, so JWTToken returns "tok" without any network call.
        creds->record->AuthToken = "tok";
        creds->record->TokenExpiration = Timestamp::Now(*fake.clock).Add(std::chrono::hours(1));
    }
    platform::Client client(std::map<std::string, std::string> headers = {},
                            std::string trusted = "https://mm.example:8443") {
        auto rt = std::make_shared<corvaneRoundTripper>(creds, std::move(headers),
                                                        std::move(trusted), base);
        platform::ClientOptions options;
        options.refuseDowngrade = true;
        return platform::Client(rt, options);
    }
    static platform::Request get(const std::string& url) {
        platform::Request r;
        r.url = url;
        return r;
    }

    // The fake platform needs an identity server, but a reusable token means no test here contacts
    // it.
    testing::FakeHttpsServer identity;  // never reached
    testing::FakePlatform fake{identity};
    std::shared_ptr<Session> creds = std::make_shared<Session>(fake.context(), settings::Settings{},
                                                               std::make_shared<Credentials>());
    std::shared_ptr<ScriptedTransport> base = std::make_shared<ScriptedTransport>();
};

// Hosts differing only in case still match, which relies on url::Origin normalising the host; a
// different port, scheme or host, including a suffix-extended host, gets no bearer.
TEST_F(RoundTripper, BearerOnlyForHttpsToTheTrustedOrigin) {
    struct Case {
        std::string url;
        bool bearer;
    } cases[] = {
        {"https://mm.example:8443/p1/matchmaking/api/v1/Configs/", true},
        {"https://MM.example:8443/other", true},
        {"https://mm.example/p1", false},         // another port
        {"http://mm.example:8443/p1", false},     // not over TLS
        {"https://evil.example:8443/p1", false},  // another host
        {"https://mm.example.evil:8443/p1", false},
    };
    // A caller header named authorization must never survive: it is replaced by the bearer or
    // removed.
    auto c = client({{"authorization", "from-caller"}});
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.url);
        base->sent.clear();
        // Each URL yields exactly one sent request because the default answer is 200 and there is
        // no redirect.
        ASSERT_TRUE(c.Do(get(tc.url)).ok());
        ASSERT_EQ(base->sent.size(), 1u);
        const auto& h = base->sent[0].headers;
        if (tc.bearer) {
            EXPECT_EQ(h.Get("Authorization"), "Bearer tok");
        } else {
            EXPECT_FALSE(h.Has("Authorization"));
        }
    }
}

TEST_F(RoundTripper, ExtraHeadersGoOutCanonicalButNeverReplaceTheBearer) {
    // "x-request-id" is canonicalised to "X-Request-Id" and replaces the request's own value "1",
    // so exactly one entry with "42" remains; the "AUTHORIZATION" extra loses to the bearer.
    auto c = client({{"x-request-id", "42"}, {"AUTHORIZATION", "Basic abc"}});
    platform::Request req = get("https://mm.example:8443/x");
    req.headers.Set("X-Request-Id", "1");
    ASSERT_TRUE(c.Do(req).ok());
    ASSERT_EQ(base->sent.size(), 1u);
    const auto& entries = base->sent[0].headers.entries();
    int ids = 0;
    for (const auto& [name, value] : entries) {
        if (name == "X-Request-Id") {
            ++ids;
            EXPECT_EQ(value, "42");
        }
        // The lowercase spelling must not appear as a separate entry beside the canonical one.
        EXPECT_NE(name, "x-request-id");
    }
    EXPECT_EQ(ids, 1);
    EXPECT_EQ(base->sent[0].headers.Get("Authorization"), "Bearer tok");
}

TEST_F(RoundTripper, RedirectsKeepTheTokenAtHome) {
    struct Case {
        std::string name;
        std::string location;
        std::vector<bool> bearerPerHop;
        std::string error;  // empty: success
    } cases[] = {
        {"same origin", "/moved", {true, true}, ""},
        {"another origin", "https://cdn.example/file", {true, false}, ""},
        {"https to http",
         "http://mm.example:8443/moved",
         {true},
         "Get \"http://mm.example:8443/moved\": refusing redirect from https to http"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        base->sent.clear();
        // The lambda captures tc by reference, which stays valid for the whole iteration in which
        // it is used.
        base->answer = [&](const platform::Request& r) {
            // Only the first hop (redirects == 0) is redirected; the follow-up hop gets a 200.
            if (r.redirects == 0) return redirectTo(tc.location);
            platform::Response ok;
            ok.status = 200;
            return ok;
        };
        auto c = client();
        auto resp = c.Do(get("https://mm.example:8443/start"));
        if (tc.error.empty()) {
            ASSERT_TRUE(resp.ok()) << resp.error().message();
        } else {
            ASSERT_FALSE(resp.ok());
            EXPECT_EQ(resp.error().message(), tc.error);
        }
        // For https-to-http the client refuses before sending, so only one hop reaches the base
        // transport; a relative "/moved" stays on the trusted origin and keeps the bearer.
        ASSERT_EQ(base->sent.size(), tc.bearerPerHop.size());
        for (size_t i = 0; i < tc.bearerPerHop.size(); ++i)
            EXPECT_EQ(base->sent[i].headers.Has("Authorization"), tc.bearerPerHop[i])
                << "hop " << i;
    }
}

TEST_F(RoundTripper, WithoutAConfiguredOriginTheFirstRequestSetsIt) {
    auto c = client({}, "");
    ASSERT_TRUE(c.Do(get("https://mm.example/a")).ok());
    ASSERT_TRUE(c.Do(get("https://other.example/b")).ok());
    ASSERT_TRUE(c.Do(get("https://mm.example/c")).ok());
    ASSERT_EQ(base->sent.size(), 3u);
    EXPECT_TRUE(base->sent[0].headers.Has("Authorization"));
    EXPECT_FALSE(base->sent[1].headers.Has("Authorization"));
    EXPECT_TRUE(base->sent[2].headers.Has("Authorization"));
}

TEST_F(RoundTripper, NothingIsSentWithoutAToken) {
    // With neither token present, JWTToken skips refresh and goes to browser sign-in.
    creds->record->AuthToken.clear();
    creds->record->RefreshToken.clear();
    // A login URL is needed so the identity endpoints can be built and the flow reaches
    // openBrowser, where the injected failure stops it.
    creds->url = "https://api.example/v1/core/api/login";
    fake.ctx->openBrowser = [](const std::string&) { return Error("no browser here"); };
    auto resp = client().Do(get("https://mm.example:8443/x"));
    ASSERT_FALSE(resp.ok());
    // The client prefixes the method and URL; the round tripper adds "retrieve authorization
    // token".
    EXPECT_EQ(resp.error().message(),
              "Get \"https://mm.example:8443/x\": retrieve authorization token: no browser here");
    // The failure happens before base_ is called, so no request is recorded.
    EXPECT_TRUE(base->sent.empty());
}

TEST(NewCorvaneAuthClient, TurnsOnValidationAndUsesTheSessionsPlatform) {
    testing::FakeHttpsServer service;
    testing::FakePlatform fake(service);
    auto creds = std::make_shared<Session>(fake.context(), settings::Settings{},
                                           std::make_shared<Credentials>());
    auto client = NewCorvaneAuthClient(creds);
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(creds->validationEnabled);
    // Requests go out through the context's transport.
    service.On("GET", "/x", Reply::Text(200, "ok"));
    auto resp = client->Do([] {
        platform::Request r;
        // Plain http to an untrusted origin gets no bearer, so the request reaches the fake
        // service without needing a token at all.
        r.url = "http://mm.example/x";
        return r;
    }());
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    EXPECT_EQ(resp->body, "ok");
}

}  // namespace
}  // namespace tavrik::corvane
