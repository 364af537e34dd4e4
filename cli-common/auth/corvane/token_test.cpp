// The token lifecycle against a fake identity service: when a stored token is
// reused, when it is refreshed, when the browser sign-in takes over, and the
// legacy login endpoint's rules.

#include "cli-common/auth/corvane/token.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "cli-common/auth/corvane/jwt.h"
#include "cli-common/auth/corvane/session.h"
#include "cli-common/auth/corvane/token_store.h"
#include "tests/support/fake_identity.h"
#include "tests/support/fake_platform.h"
#include "tests/support/rs256.h"

namespace tavrik::corvane {
namespace {

using testing::FakeIdentity;
using testing::Reply;
using namespace std::chrono_literals;

// Wires a Session to a fake identity service and fake platform. Validation is on, so every issued
// token is checked against the fake's keys.
class TokenTest : public ::testing::Test {
protected:
    void SetUp() override {
        creds.url = identity.loginURL();
        creds.serviceName = "tavrik-corvane-auth";
        creds.validationEnabled = true;
        // Reaching the browser sign-in is visible as this error.
        fake.ctx->openBrowser = [](const std::string&) { return Error("browser opened"); };
    }

    // Offsets are measured from the fake clock at the time of the call.
    Timestamp in(std::chrono::seconds s) const { return Timestamp::Now(*fake.clock).Add(s); }
    // Seconds from now until the stored expiry.
    std::int64_t expiresInSeconds() const {
        // Only whole seconds are compared and nanos are ignored, so the result can be one short;
        // the tests allow a tolerance of 5.
        return (creds.record->TokenExpiration.seconds - Timestamp::Now(*fake.clock).seconds)
            .count();
    }

    // Declaration order is construction order: identity must exist before fake takes its server,
    // and fake before creds takes its context.
    FakeIdentity identity;
    testing::FakePlatform fake{identity.server()};
    Session creds{fake.context(), settings::Settings{}, std::make_shared<Credentials>()};
    std::shared_ptr<testing::MemoryKeyring> keyring = fake.keyring;
};

// One stored state and its expected outcome. tokenRequests counts POSTs to the token endpoint;
// refreshAfter and authAfter are the record's fields after the call.
struct StateCase {
    std::string name;
    std::string authToken;
    std::chrono::seconds expiresIn;
    std::string refreshToken;
    std::optional<Reply> refreshReply;  // the fake's own answer when absent
    // Expected:
    std::string result;  // "<new>" for the token the fake issued
    std::string error;
    size_t tokenRequests;
    std::string refreshAfter;
    std::string authAfter;  // "<new>" as above
};

// The 301 s and 300 s cases pin the margin: a token is reused only with more than five minutes
// left. Reaching the browser sign-in shows as the "browser opened" error, and the stored token is
// left as it was.
TEST_F(TokenTest, DefaultPathTokenStates) {
    const std::string goodToken = identity.MakeToken("dev@example.com");
    identity.accessToken = goodToken;
    // update() overrides single members of the fake's good answer, so each case changes just one
    // thing.
    auto refreshBody = [&](nlohmann::json extra) {
        nlohmann::json body = {
            {"access_token", goodToken}, {"refresh_token", "refresh-2"}, {"expires_in", "3600"}};
        if (extra.is_object()) body.update(extra);
        return Reply::Json(200, body.dump());
    };
    // Only the status changes and the body stays good; the 201 case expects the browser path, so
    // only a 200 answer is accepted here.
    auto withStatus = [](int status, Reply r) {
        r.status = status;
        return r;
    };
    const std::vector<StateCase> cases = {
        {"fresh token is reused",
         "stored",
         301s,
         "refresh-1",
         {},
         "stored",
         "",
         0,
         "refresh-1",
         "stored"},
        {"exactly five minutes left: refreshed",
         "stored",
         300s,
         "refresh-1",
         {},
         "<new>",
         "",
         1,
         "refresh-1",
         "<new>"},
        {"expired: refreshed",
         "stored",
         -10s,
         "refresh-1",
         {},
         "<new>",
         "",
         1,
         "refresh-1",
         "<new>"},
        {"no token: refreshed", "", 3600s, "refresh-1", {}, "<new>", "", 1, "refresh-1", "<new>"},
        {"due without refresh token: browser",
         "stored",
         60s,
         "",
         {},
         "",
         "browser opened",
         0,
         "",
         "stored"},
        {"refresh rejected: browser",
         "stored",
         60s,
         "wrong",
         {},
         "",
         "browser opened",
         1,
         "",
         "stored"},
        {"refresh answered 201: browser", "stored", 60s, "refresh-1",
         withStatus(201, refreshBody({})), "", "browser opened", 1, "", "stored"},
        {"refresh answered 204: browser", "stored", 60s, "refresh-1", Reply::Text(204, ""), "",
         "browser opened", 1, "", "stored"},
        {"expires_in as a number: browser", "stored", 60s, "refresh-1",
         refreshBody({{"expires_in", 3600}}), "", "browser opened", 1, "", "stored"},
        {"expires_in not an integer: browser", "stored", 60s, "refresh-1",
         refreshBody({{"expires_in", "1h"}}), "", "browser opened", 1, "", "stored"},
        {"no access token: browser", "stored", 60s, "refresh-1",
         refreshBody({{"access_token", ""}}), "", "browser opened", 1, "", "stored"},
        {"token that fails validation: browser", "stored", 60s, "refresh-1",
         refreshBody({{"access_token", "not.a.jwt"}}), "", "browser opened", 1, "", "stored"},
        {"no refresh token in the answer: kept empty", "stored", 60s, "refresh-1",
         Reply::Json(200,
                     nlohmann::json{{"access_token", goodToken}, {"expires_in", "3600"}}.dump()),
         "<new>", "", 1, "", "<new>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting per case keeps request counts and custom replies from leaking. A reply is
        // registered only when the case gives one; otherwise the fake answers for itself.
        identity.Reset();
        if (c.refreshReply) identity.server().On("POST", FakeIdentity::kToken, *c.refreshReply);
        creds.record->AuthToken = c.authToken;
        creds.record->TokenExpiration = in(c.expiresIn);
        creds.record->RefreshToken = c.refreshToken;

        auto token = creds.JWTToken();
        if (c.error.empty()) {
            ASSERT_TRUE(token.ok()) << token.error().message();
            EXPECT_EQ(*token, c.result == "<new>" ? goodToken : c.result);
        } else {
            ASSERT_FALSE(token.ok());
            EXPECT_EQ(token.error().message(), c.error);
        }
        // A refused refresh token ("wrong") is dropped from the record, while a case with no
        // refresh token sends no request at all.
        EXPECT_EQ(identity.count(FakeIdentity::kToken), c.tokenRequests);
        EXPECT_EQ(creds.record->RefreshToken, c.refreshAfter);
        EXPECT_EQ(creds.record->AuthToken, c.authAfter == "<new>" ? goodToken : c.authAfter);
    }
}

TEST_F(TokenTest, RefreshRequestAndWhatIsStored) {
    // Reserved characters check the form encoding: '/' becomes %2F, space '+', '+' %2B, '&' %26
    // and '=' %3D.
    identity.refreshToken = "r/1 +&=";
    creds.record->AuthToken = "stored";
    creds.record->TokenExpiration = in(10s);
    creds.record->RefreshToken = "r/1 +&=";
    creds.record->UserName = "someone-else";

    auto token = creds.JWTToken();
    ASSERT_TRUE(token.ok()) << token.error().message();

    auto sent = identity.server().requestsTo(FakeIdentity::kToken);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body,
              "client_id=qvn_cli&grant_type=refresh_token&refresh_token=r%2F1+%2B%26%3D");
    EXPECT_EQ(sent[0].header("User-Agent"), "Orlix CLI");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // The fake's default answer gives expires_in "3600".
    EXPECT_NEAR(static_cast<double>(expiresInSeconds()), 3600, 5);
    EXPECT_EQ(creds.record->UserName, "dev@example.com");  // from the validated token
    // One key fetch shows the refreshed token was validated.
    EXPECT_EQ(identity.count(FakeIdentity::kKeys), 1u);
}

// With validation off, an opaque token is returned as is and no keys are fetched.
TEST_F(TokenTest, ValidationOffAcceptsAnyToken) {
    creds.validationEnabled = false;
    identity.server().On("POST", FakeIdentity::kToken,
                         Reply::Json(200, R"({"access_token":"opaque","expires_in":"60"})"));
    creds.record->RefreshToken = "refresh-1";
    auto token = creds.JWTToken();
    ASSERT_TRUE(token.ok()) << token.error().message();
    EXPECT_EQ(*token, "opaque");
    EXPECT_EQ(identity.count(FakeIdentity::kKeys), 0u);
}

TEST_F(TokenTest, TheLegacySettingSelectsTheLegacyPath) {
    // Two minutes left: the legacy path has no margin and keeps the token,
    // the default path refreshes it.
    for (bool legacy : {true, false}) {
        SCOPED_TRACE(legacy ? "legacy" : "default");
        creds.legacySignIn = legacy;
        identity.Reset();
        creds.record->AuthToken = "stored";
        creds.record->TokenExpiration = in(120s);
        creds.record->RefreshToken = "refresh-1";
        auto token = creds.JWTToken();
        ASSERT_TRUE(token.ok()) << token.error().message();
        EXPECT_EQ(*token == "stored", legacy);
        EXPECT_EQ(identity.count(FakeIdentity::kToken), legacy ? 0u : 1u);
    }
}

struct LegacyCase {
    std::string name;
    std::string refreshToken;
    std::string userName;
    std::optional<std::string> storedPassword;
    std::optional<Reply> loginReply;
    // Expected:
    std::string error;
    std::string body;       // JSON sent to the login endpoint
    std::string authAfter;  // "<new>" for the fake's token
    std::int64_t expiresIn;
};

// Every case starts from a token that expired a second ago, so exactly one login request is always
// made. The password holds '<', '&' and '>' to show the escaped grant body.
TEST_F(TokenTest, LegacyPathGrantsAndStatusRules) {
    creds.legacySignIn = true;
    const std::string issued = identity.MakeToken("dev@example.com");
    identity.accessToken = issued;
    identity.legacyPassword = "p<&>w";
    // The legacy answer carries expires_in as a JSON number, 120 here.
    auto issuedReply = [&](int status, const std::string& contentType) {
        Reply r;
        r.status = status;
        r.contentType = contentType;
        r.body = nlohmann::json{
            {"access_token", issued},
            {"refresh_token", "refresh-1"},
            {"expires_in",
             120}}.dump();
        return r;
    };
    const std::string refreshBody = R"({"grant_type":"refresh_token","refresh_token":"refresh-1"})";
    const std::string passwordBody =
        R"({"username":"alice","grant_type":"password","password":"p\u003c\u0026\u003ew"})";
    const std::string refused = "couldn't authenticate, check connection or credentials";
    // A refresh grant wins over a stored password. Refusals keep the stale token and differ in
    // prefix ("get auth token" for refresh, "acquire auth token" for password). A 2xx that is not
    // JSON empties the token without error, and expires_in as text fails, unlike on the default
    // path.
    const std::vector<LegacyCase> cases = {
        {"refresh grant", "refresh-1", "alice", std::nullopt, {}, "", refreshBody, "<new>", 3600},
        {"refresh grant wins over a stored password",
         "refresh-1",
         "alice",
         "p<&>w",
         {},
         "",
         refreshBody,
         "<new>",
         3600},
        {"password grant", "", "alice", "p<&>w", {}, "", passwordBody, "<new>", 3600},
        {"refresh refused",
         "wrong",
         "alice",
         "p<&>w",
         {},
         "get auth token: " + refused,
         R"({"grant_type":"refresh_token","refresh_token":"wrong"})",
         "stale",
         0},
        {"password refused", "", "alice", "p<&>w", Reply::Json(401, "{}"),
         "acquire auth token: " + refused, passwordBody, "stale", 0},
        {"server error", "refresh-1", "alice", std::nullopt, Reply::Text(500, "oops"),
         "get auth token: " + refused, refreshBody, "stale", 0},
        {"2xx that is not JSON: empty token, no error", "refresh-1", "alice", std::nullopt,
         issuedReply(200, "text/plain"), "", refreshBody, "", 0},
        {"2xx with a JSON suffix type", "refresh-1", "alice", std::nullopt,
         issuedReply(202, "application/vnd.api+json"), "", refreshBody, "<new>", 120},
        {"expires_in as text fails", "refresh-1", "alice", std::nullopt,
         Reply::Json(200, R"({"access_token":"a","expires_in":"120"})"),
         "get auth token: ", refreshBody, "stale", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        identity.Reset();
        if (c.loginReply) identity.server().On("POST", FakeIdentity::kLogin, *c.loginReply);
        keyring->items.clear();
        // The password is keyed by service name and user name, as Password looks it up.
        if (c.storedPassword)
            keyring->items[{"tavrik-corvane-auth", c.userName}] = *c.storedPassword;
        creds.record->AuthToken = "stale";
        creds.record->TokenExpiration = in(-1s);
        creds.record->RefreshToken = c.refreshToken;
        creds.record->UserName = c.userName;

        auto token = creds.OAuthToken();
        if (c.error.empty()) {
            ASSERT_TRUE(token.ok()) << token.error().message();
            EXPECT_EQ(*token, creds.record->AuthToken);
        } else {
            ASSERT_FALSE(token.ok());
            // Only the prefix is compared because the rest carries the service's detail.
            EXPECT_EQ(token.error().message().substr(0, c.error.size()), c.error)
                << token.error().message();
        }
        auto sent = identity.server().requestsTo(FakeIdentity::kLogin);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].body, c.body);
        EXPECT_EQ(sent[0].header("Content-Type"), "application/json; charset=utf-8");
        EXPECT_FALSE(sent[0].hasHeader("Authorization"));
        EXPECT_EQ(creds.record->AuthToken, c.authAfter == "<new>" ? issued : c.authAfter);
        if (c.error.empty()) {
            EXPECT_NEAR(static_cast<double>(expiresInSeconds()), c.expiresIn, 5);
        }
    }
}

// The error names the redirect target, and the request is not followed.
TEST_F(TokenTest, LegacyRedirectIsRefused) {
    creds.legacySignIn = true;
    identity.server().On("POST", FakeIdentity::kLogin,
                         Reply::Redirect(302, "https://elsewhere.localhost/login"));
    creds.record->RefreshToken = "refresh-1";
    auto token = creds.OAuthToken();
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(
        token.error().message(),
        "get auth token: Post \"https://elsewhere.localhost/login\": auto redirect is disabled");
}

// The legacy path has no margin: five seconds left is enough to reuse the token without any
// request.
TEST_F(TokenTest, LegacyTokenIsUsedUntilItsExpiry) {
    creds.legacySignIn = true;
    creds.record->AuthToken = "stored";
    creds.record->TokenExpiration = in(5s);
    creds.record->RefreshToken = "refresh-1";
    EXPECT_EQ(*creds.OAuthToken(), "stored");
    EXPECT_EQ(identity.server().requestCount(), 0u);
}

// The fake browser drives the callback. Join waits for it before the asserts, and the failing
// cases show that the record is left untouched until the result has been checked.
TEST_F(TokenTest, BrowserSignInResultIsCheckedBeforeItIsStored) {
    const std::string good = identity.MakeToken("dev@example.com");
    auto issued = [](const std::string& token, const std::string& expiresIn) {
        return Reply::Json(200, nlohmann::json{{"access_token", token},
                                               {"refresh_token", "refresh-9"},
                                               {"expires_in", expiresIn}}
                                    .dump());
    };
    struct Case {
        std::string name;
        Reply reply;
        std::string error;  // empty: success
    } cases[] = {
        {"valid token", issued(good, "600"), ""},
        {"lifetime that is not a number", issued(good, "1h"),
         "error while parsing token expiry: \n1h: strconv.ParseInt: parsing \"1h\": invalid "
         "syntax"},
        {"token that fails validation", issued("not-a-jwt", "600"), "error while validating token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        identity.Reset();
        identity.server().On("POST", FakeIdentity::kToken, c.reply);
        // The fixture's opener only errors; this one completes the sign-in.
        fake.ctx->openBrowser = fake.browser.opener();
        creds.record->AuthToken = "stale";
        creds.record->TokenExpiration = in(-1s);
        creds.record->RefreshToken = "";
        creds.record->UserName = "before";

        auto token = creds.JWTToken();
        fake.browser.Join();
        if (c.error.empty()) {
            ASSERT_TRUE(token.ok()) << token.error().message();
            EXPECT_EQ(*token, good);
            EXPECT_EQ(creds.record->RefreshToken, "refresh-9");
            EXPECT_EQ(creds.record->UserName, "dev@example.com");
            EXPECT_NEAR(static_cast<double>(expiresInSeconds()), 600, 5);
        } else {
            ASSERT_FALSE(token.ok());
            EXPECT_EQ(token.error().message(), c.error);
            EXPECT_EQ(creds.record->AuthToken, "stale");
            EXPECT_EQ(creds.record->RefreshToken, "");
            EXPECT_EQ(creds.record->UserName, "before");
        }
    }
}

// The user name is asked visibly and the password hidden, so hiddenAsked is false then true, cut
// to the number of prompts made. A failed name line keeps the name but never asks for the
// password; a store failure keeps the name and stores nothing.
TEST_F(TokenTest, RequestUserLoginPromptsAndStoresThePassword) {
    using Answer = testing::FakeTerminal::Answer;
    const Error expectedNewline = wrap("reading input", Error("expected newline"));
    struct Case {
        std::string name;
        std::vector<Answer> answers;
        Error storeFailure;
        // Expected:
        std::string error;
        std::string userName;
        std::string storedPassword;  // empty: none
        std::size_t prompts;
    } cases[] = {
        {"name and password",
         {{"alice", {}}, {"open sesame", {}}},
         {},
         "",
         "alice",
         "open sesame",
         2},
        {"more than a name on its line: the name is kept as typed",
         {{"alice", expectedNewline}},
         {},
         "reading input: expected newline",
         "alice",
         "",
         1},
        {"no password", {{"alice", {}}}, {}, "reading input: EOF", "alice", "", 2},
        {"store failure",
         {{"alice", {}}, {"pw", {}}},
         Error("bus gone"),
         "Error storing password in keychain: bus gone",
         "alice",
         "",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.terminal->answers.assign(c.answers.begin(), c.answers.end());
        fake.terminal->hiddenAsked.clear();
        fake.terminal->out.str("");
        keyring->items.clear();
        keyring->failure = c.storeFailure;
        creds.record->UserName = "before";

        Error err = creds.requestUserLogin();
        EXPECT_EQ(err.message(), c.error);
        EXPECT_EQ(creds.record->UserName, c.userName);
        // Cleared before reading the keyring so the check itself cannot fail.
        keyring->failure = {};
        auto stored = keyring->Get("tavrik-corvane-auth", "alice");
        EXPECT_EQ(stored ? *stored : "", c.storedPassword);
        const std::vector<bool> hidden = {false, true};
        EXPECT_EQ(fake.terminal->hiddenAsked,
                  std::vector<bool>(hidden.begin(), hidden.begin() + c.prompts));
        EXPECT_EQ(fake.terminal->out.str(),
                  std::string("Please Enter Username:\n") +
                      (c.prompts > 1 ? "Please Enter Your Password:\n" : ""));
    }
}

TEST(ExpiresIn, ParsesSignedDecimalsWithinRange) {
    // Leading zeros and an explicit '+' are accepted. Blanks, underscores, hex and decimals are
    // refused, and both int64 bounds are exact.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"3600", 3600},
        {"+60", 60},
        {"-5", -5},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {" 60", std::nullopt},
        {"60 ", std::nullopt},
        {"1_000", std::nullopt},
        {"0x10", std::nullopt},
        {"3600.0", std::nullopt},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        auto got = parseExpiresIn(text);
        ASSERT_EQ(got.ok(), want.has_value());
        if (want) {
            EXPECT_EQ(*got, *want);
        }
    }
    EXPECT_EQ(parseExpiresIn("abc").error().message(),
              "strconv.ParseInt: parsing \"abc\": invalid syntax");
}

TEST(ExpiresIn, HugeLifetimesStayRepresentable) {
    testing::FakeClock clock;
    // INT64_MAX is capped at a century, so it still lands beyond fifty years from now; INT64_MIN
    // lands in the past.
    auto far = expiryFromNow(clock, INT64_MAX);
    EXPECT_TRUE(Timestamp::Now(clock).Add(std::chrono::hours(24 * 365 * 50)).Before(far));
    EXPECT_TRUE(expiryFromNow(clock, INT64_MIN).Before(Timestamp::Now(clock)));
}

TEST(ErrorTexts, TokenEndpointBodiesAreRedacted) {
    // Members named like credentials are redacted along with every registered secret, including
    // its percent-encoded form. The rest of the text, layout included, is kept, and non-JSON
    // passes through unchanged.
    platform::Redactor redactor;
    // The exchange's code and verifier, registered as the sign-in made them.
    redactor.Add("code-0123456789");
    redactor.Add("verifier-abcdefghij");
    struct Case {
        const char* body;
        const char* want;
    } cases[] = {
        {R"({"access_token":"eyJ.x.y","refresh_token":"r","expires_in":3600})",
         R"({"access_token":"[redacted]","refresh_token":"[redacted]","expires_in":3600})"},
        // The service's layout is kept.
        {R"({"error": "invalid_grant", "refresh_token" : "r"})",
         R"({"error": "invalid_grant", "refresh_token" : "[redacted]"})"},
        {"<html>bad gateway</html>", "<html>bad gateway</html>"},
        // What the exchange sent, echoed in any form.
        {R"({"error":"invalid_grant","error_description":"code code-0123456789 expired"})",
         R"({"error":"invalid_grant","error_description":"code [redacted] expired"})"},
        {"code=code-0123456789&code_verifier=verifier%2Dabcdefghij",
         "code=[redacted]&code_verifier=[redacted]"},
    };
    for (const auto& c : cases) EXPECT_EQ(redactTokens(redactor, c.body), c.want) << c.body;
}

// A hostile token endpoint nesting its answer 100,000 deep once ended the
// run with a stack overflow.
TEST(ErrorTexts, DeeplyNestedBodyIsRedactedWithoutRecursion) {
    platform::Redactor redactor;
    // One hundred thousand nested arrays; only the refresh_token value may change in the output.
    constexpr std::size_t levels = 100000;
    const std::string deep = std::string(levels, '[') + std::string(levels, ']');
    const std::string body = R"({"refresh_token":"r-secret-1","detail":)" + deep + "}";
    EXPECT_EQ(redactTokens(redactor, body),
              R"({"refresh_token":"[redacted]","detail":)" + deep + "}");
}

}  // namespace
}  // namespace tavrik::corvane

namespace tavrik::corvane {
namespace {

// Another run's view of the stored credentials, as the session sees it.
class RecordingTokenStore : public TokenStore {
public:
    // Counts holds so the tests can show that decisions are made under one.
    std::unique_ptr<Hold> HoldForSignIn() override {
        ++holds;
        return std::make_unique<Hold>();
    }
    std::optional<Credentials> StoredByOthers() override {
        // Queued credentials are handed over once; exchange clears them, so a later check in the
        // same run sees no change.
        return std::exchange(others, std::nullopt);
    }
    // Each store is recorded in order.
    void StoreNow(const Credentials& creds) override { stored.push_back(creds); }

    int holds = 0;
    std::optional<Credentials> others;
    std::vector<Credentials> stored;
};

class SharedTokenTest : public TokenTest {
protected:
    // Rebuilding the Session with the store pointer resets what the base SetUp set, so those
    // fields are set again. Every test starts expired with a refresh token, so each one needs a
    // refresh or an adoption.
    void SetUp() override {
        TokenTest::SetUp();
        creds = Session(fake.context(), settings::Settings{}, creds.record, &tokens);
        creds.url = identity.loginURL();
        creds.serviceName = "tavrik-corvane-auth";
        creds.validationEnabled = true;
        identity.accessToken = identity.MakeToken("dev@example.com");
        creds.record->AuthToken = "stale";
        creds.record->TokenExpiration = in(-10s);
        creds.record->RefreshToken = "refresh-1";
    }
    RecordingTokenStore tokens;
};

// One hold, and a single immediate store of the new token with the refresh token the fake kept.
TEST_F(SharedTokenTest, ARefreshIsDecidedUnderTheHoldAndStoredAtOnce) {
    auto token = creds.JWTToken();
    ASSERT_TRUE(token.ok()) << token.error().message();
    EXPECT_EQ(tokens.holds, 1);
    ASSERT_EQ(tokens.stored.size(), 1u);
    EXPECT_EQ(tokens.stored[0].AuthToken, *token);
    EXPECT_EQ(tokens.stored[0].RefreshToken, "refresh-1");
}

// Adopted credentials are fresh, so no request is made; nothing new is stored either.
TEST_F(SharedTokenTest, WhatAnotherRunStoredIsUsedWithoutARequest) {
    Credentials theirs;
    theirs.AuthToken = "theirs";
    theirs.TokenExpiration = in(3600s);
    theirs.RefreshToken = "refresh-2";
    tokens.others = theirs;
    auto token = creds.JWTToken();
    ASSERT_TRUE(token.ok()) << token.error().message();
    EXPECT_EQ(*token, "theirs");
    EXPECT_EQ(creds.record->RefreshToken, "refresh-2");
    EXPECT_EQ(identity.server().requestCount(), 0u);
    EXPECT_TRUE(tokens.stored.empty());
}

// The refused refresh token is dropped once, and that empty value is stored right away before
// falling to the browser.
TEST_F(SharedTokenTest, ARefusedRefreshTokenIsDroppedAndThatIsStored) {
    identity.refreshToken = "another";  // ours was spent elsewhere
    auto token = creds.JWTToken();
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(token.error().message(), "browser opened");
    ASSERT_EQ(tokens.stored.size(), 1u) << "dropped once, and stored for the runs that wait";
    EXPECT_EQ(tokens.stored[0].RefreshToken, "");
    EXPECT_EQ(creds.record->RefreshToken, "");
}

}  // namespace
}  // namespace tavrik::corvane
