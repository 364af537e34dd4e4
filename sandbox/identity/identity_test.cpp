/*
 * Tests IdentityService by calling Handle directly with built requests, without a network.
 * ServiceFixture supplies the store, the shared signer and a nowMillis clock that tests move by
 * hand. The helpers follow the code flow: authorize with an S256 challenge of a random verifier,
 * take the code from the Location header, exchange it, then refresh. The cases cover single-use
 * codes, each refusal reason, loopback-only redirects, refresh rotation with family revocation,
 * non-UTF-8 and malformed input, and the legacy password login.
 */
#include "sandbox/identity/identity.h"

#include <gtest/gtest.h>

#include "cli-common/text/base64.h"
#include "cli-common/url/url.h"
#include "sandbox/identity/password.h"
#include "sandbox/testing/services.h"
#include "sandbox/tls/crypto.h"

namespace tavrik::sandbox::identity {
namespace {

// The port is part of the match: a code issued for this URI cannot be redeemed with the 7071 one.
constexpr const char* kRedirect = "http://localhost:7070/callback";

class IdentityTest : public ::testing::Test, protected testing::ServiceFixture {
protected:
    IdentityTest() : service(*store, testing::SharedSigner(), clock()) {}

    // An EXPECT and not an ASSERT, so an unclaimed path records a failure and returns a default
    // Response for the later checks to fail on.
    http::Response handle(const http::Request& r) {
        auto out = service.Handle(r);
        EXPECT_TRUE(out.has_value()) << r.path;
        return out.value_or(http::Response{});
    }

    // The authorize page's answer for a PKCE challenge of `verifier`.
    http::Response authorize(const std::string& verifier, const std::string& redirect = kRedirect) {
        auto r = request("GET", "/v1/oauth2/authorize");
        // The method is sent lowercase to exercise authorize's case-insensitive comparison.
        r.query = {{"client_id", "qvn_cli"},
                   {"code_challenge", text::EncodeBase64URL(tls::Sha256(verifier))},
                   {"code_challenge_method", "s256"},
                   {"redirect_uri", redirect},
                   {"response_type", "code"}};
        return handle(r);
    }
    // Takes everything after the first "code=" to the end of the Location. This works because
    // these requests send no state, so the code is the last parameter.
    static std::string codeOf(const http::Response& r) {
        for (const auto& [k, v] : r.headers)
            if (k == "Location") return v.substr(v.find("code=") + 5);
        return "";
    }
    http::Response exchange(const std::string& code, const std::string& verifier,
                            const std::string& redirect = kRedirect,
                            const std::string& client = "qvn_cli") {
        return handle(request(
            "POST", "/v1/oauth2/token",
            "code=" + code + "&grant_type=authorization_code&client_id=" + client +
                "&code_verifier=" + verifier + "&redirect_uri=" + url::PercentEscape(redirect)));
    }
    http::Response refresh(const std::string& token) {
        return handle(request("POST", "/v1/oauth2/token",
                              "client_id=qvn_cli&grant_type=refresh_token&refresh_token=" + token));
    }

    IdentityService service;
    // Each test gets a fresh verifier, because gtest builds a new fixture per test.
    const std::string verifier = tls::RandomToken(128);
};

TEST_F(IdentityTest, CodeFlowIssuesAValidTokenOnce) {
    auto page = authorize(verifier);
    ASSERT_EQ(page.status, 302);
    // rfind(..., 0) == 0 is a starts-with check. It relies on Location being the first header.
    ASSERT_EQ(page.headers[0].second.rfind(std::string(kRedirect) + "?code=", 0), 0u);
    const std::string code = codeOf(page);

    auto tokens = exchange(code, verifier);
    ASSERT_EQ(tokens.status, 200) << tokens.body;
    auto body = nlohmann::json::parse(tokens.body);
    EXPECT_EQ(body["expires_in"], "3600");  // tavrik reads it as a JSON string
    auto claims = testing::SharedSigner().Verify(body["access_token"], nowMillis / 1000);
    ASSERT_TRUE(claims) << claims.error().message();
    EXPECT_EQ((*claims)["user_info"]["email"], kSandboxEmail);
    // The clock does not move between issue and check, so exp is exactly iat plus 3600.
    EXPECT_EQ((*claims)["exp"], nowMillis / 1000 + 3600);

    EXPECT_EQ(exchange(code, verifier).status, 400);  // single use
}

TEST_F(IdentityTest, CodeExchangeRefusesEveryMismatch) {
    struct Case {
        const char* label;
        std::string verifier;
        std::string redirect;
        std::string client;
        std::int64_t laterMillis;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"wrong verifier", verifier + "x", kRedirect, "qvn_cli", 0, "PKCE verification failed"},
        {"other redirect", verifier, "http://localhost:7071/callback", "qvn_cli", 0,
         "redirect_uri differs from the authorize request"},
        {"other client", verifier, kRedirect, "someone", 0, "code was issued to another client"},
        {"expired", verifier, kRedirect, "qvn_cli", kCodeMillis, "authorization code has expired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string code = codeOf(authorize(verifier));
        // Only the last case moves the clock, by exactly kCodeMillis, which lands on the <= expiry
        // boundary.
        nowMillis += c.laterMillis;
        auto r = exchange(code, c.verifier, c.redirect, c.client);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(nlohmann::json::parse(r.body)["error_description"], c.why);
        // A refused exchange used the code up as well.
        EXPECT_EQ(exchange(code, verifier).status, 400);
    }
}

TEST_F(IdentityTest, AuthorizeSendsCodesOnlyToLoopbackListeners) {
    // A non-loopback redirect gets a bare 400 with no headers, so no Location points the browser
    // there.
    auto r = authorize(verifier, "https://evil.example/callback");
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(r.headers.empty());

    auto bad = request("GET", "/v1/oauth2/authorize");
    bad.query = {{"redirect_uri", kRedirect},
                 {"response_type", "code"},
                 {"client_id", "qvn_cli"},
                 {"code_challenge", "short"},
                 {"code_challenge_method", "s256"}};
    // With a good redirect, a bad challenge comes back as a 302 carrying error=invalid_request.
    r = handle(bad);
    ASSERT_EQ(r.status, 302);
    EXPECT_EQ(r.headers[0].second.rfind(std::string(kRedirect) + "?error=invalid_request", 0), 0u);

    struct Case {
        const char* uri;
        bool loopback;
    };
    // The cases touch each branch of IsLoopbackRedirect: a bracketed IPv6 host with a port, an
    // uppercase host, a lookalike host, userinfo, a host name only in the query, and a port that
    // is not all digits.
    for (const auto& c : std::vector<Case>{{"http://localhost:7070/callback", true},
                                           {"http://127.0.0.1/cb?x=1", true},
                                           {"http://[::1]:8080/", true},
                                           {"http://LOCALHOST:1", true},
                                           {"https://localhost/", false},
                                           {"http://localhost.evil.example/", false},
                                           {"http://localhost@evil.example/", false},
                                           {"http://evil.example/?localhost", false},
                                           {"http://localhost:80x/", false}})
        EXPECT_EQ(IsLoopbackRedirect(c.uri), c.loopback) << c.uri;
}

TEST_F(IdentityTest, RefreshTokensRotate) {
    auto first = nlohmann::json::parse(exchange(codeOf(authorize(verifier)), verifier).body);
    auto second = refresh(first["refresh_token"]);
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_NE(nlohmann::json::parse(second.body)["refresh_token"], first["refresh_token"]);
    // Reusing the first token fails with invalid_grant. The next check shows the token rotated
    // from it is revoked too.
    auto reused = refresh(first["refresh_token"]);
    EXPECT_EQ(reused.status, 400);
    EXPECT_EQ(nlohmann::json::parse(reused.body)["error"], "invalid_grant");
    // A token presented twice may have been stolen: the one rotated from it
    // is revoked as well, whoever holds it.
    EXPECT_EQ(refresh(nlohmann::json::parse(second.body)["refresh_token"]).status, 400);
    // Another sign-in's tokens are left alone.
    auto other = nlohmann::json::parse(exchange(codeOf(authorize(verifier)), verifier).body);
    // A separate sign-in starts its own family, so revoking the first family leaves this token
    // working.
    EXPECT_EQ(refresh(other["refresh_token"]).status, 200);
}

TEST_F(IdentityTest, RefreshForAnotherClientDoesNotUseTheTokenUp) {
    auto first = nlohmann::json::parse(exchange(codeOf(authorize(verifier)), verifier).body);
    const std::string token = first["refresh_token"];
    // A wrong client is refused, yet the token stays usable for its own client afterward.
    auto wrong =
        handle(request("POST", "/v1/oauth2/token",
                       "client_id=someone&grant_type=refresh_token&refresh_token=" + token));
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(nlohmann::json::parse(wrong.body)["error_description"],
              "token was issued to another client");
    EXPECT_EQ(refresh(token).status, 200);
}

// Parameters that are not UTF-8 are refused before anything is stored, and
// no request gets a server error.
TEST_F(IdentityTest, BadTextIsRefusedAndNeverAServerError) {
    auto r = request("GET", "/v1/oauth2/authorize");
    // A non-UTF-8 client_id with a good redirect produces an error redirect, not plain text.
    r.query = {{"client_id", "qvn\xff"},
               {"code_challenge", text::EncodeBase64URL(tls::Sha256(verifier))},
               {"code_challenge_method", "s256"},
               {"redirect_uri", kRedirect},
               {"response_type", "code"}};
    auto page = handle(r);
    ASSERT_EQ(page.status, 302);
    EXPECT_NE(page.headers[0].second.find("error=invalid_request"), std::string::npos);

    // Each string is sent as the body and as query values to every path with both methods. "a\0b"
    // is built with an explicit length so its NUL byte is kept. The last two are JSON with values
    // of the wrong type.
    const std::string weird[] = {"\xff",
                                 "caf\xe9",
                                 "%ff",
                                 std::string("a\0b", 3),
                                 "&=&",
                                 "[]",
                                 R"({"grant_type":"password","username":1,"password":[]})",
                                 R"({"grant_type":"refresh_token","refresh_token":{}})"};
    for (const auto& w : weird) {
        for (const char* path : {"/v1/oauth2/token", "/v1/core/api/login", "/v1/oauth2/authorize",
                                 "/v1/jwks/auth/keys", "/"}) {
            for (const char* method : {"GET", "POST"}) {
                auto q = request(method, path, w);
                q.query = {{"redirect_uri", kRedirect + w}, {"client_id", w}, {"state", w}};
                auto out = service.Handle(q);
                // No answer is allowed, for example POST "/", but any answer given must be below
                // 500.
                if (out) {
                    EXPECT_LT(out->status, 500) << method << " " << path << " " << w;
                }
            }
        }
        auto out =
            handle(request("POST", "/v1/oauth2/token",
                           "grant_type=refresh_token&client_id=" + w + "&refresh_token=" + w));
        EXPECT_GE(out.status, 400) << w;
        EXPECT_LT(out.status, 500) << w;
    }
}

TEST_F(IdentityTest, LegacyLoginChecksThePassword) {
    ASSERT_FALSE(store->AddUser({"alice", "alice@example.com", HashPassword("s3cret"), 0}));
    auto login = [&](const nlohmann::json& body) {
        return handle(request("POST", "/v1/core/api/login", body.dump()));
    };
    auto ok = login({{"username", "alice"}, {"grant_type", "password"}, {"password", "s3cret"}});
    ASSERT_EQ(ok.status, 200) << ok.body;
    auto body = nlohmann::json::parse(ok.body);
    // The legacy endpoint returns expires_in as a number, while the OAuth endpoint returns a
    // string.
    EXPECT_EQ(body["expires_in"], 3600);  // a number on this endpoint
    EXPECT_EQ((*testing::SharedSigner().Verify(body["access_token"],
                                               nowMillis / 1000))["user_info"]["email"],
              "alice@example.com");
    // A refresh token from the password login can be redeemed on the same endpoint.
    EXPECT_EQ(
        login({{"grant_type", "refresh_token"}, {"refresh_token", body["refresh_token"]}}).status,
        200);

    // A password differing only in case and an unknown user both get 401.
    for (const auto& bad :
         {nlohmann::json{{"username", "alice"}, {"grant_type", "password"}, {"password", "S3cret"}},
          nlohmann::json{{"username", "bob"}, {"grant_type", "password"}, {"password", "s3cret"}}})
        EXPECT_EQ(login(bad).status, 401) << bad.dump();
    // Valid JSON that is not an object gets 400.
    EXPECT_EQ(handle(request("POST", "/v1/core/api/login", "[]")).status, 400);
}

TEST_F(IdentityTest, OtherPathsAreNotIdentityEndpoints) {
    EXPECT_FALSE(service.Handle(request("GET", "/p1/matchmaking/api/v1/Configs/")).has_value());
    // The path belongs to this service, so a wrong method gets 405 and not an empty answer.
    EXPECT_EQ(handle(request("POST", "/v1/oauth2/authorize")).status, 405);
}

}  // namespace
}  // namespace tavrik::sandbox::identity
