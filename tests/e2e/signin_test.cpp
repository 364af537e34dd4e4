// Signing in with the real binary: the browser sign-in end to end (fake
// browser, loopback listener on the fixed port, PKCE exchange, key-set
// validation), reuse and refresh of stored tokens, and the legacy password
// sign-in with the password in the system's credential store.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "tests/support/credential_store.h"
#include "tests/support/fake_identity.h"
#include "tests/support/fake_matchmaking.h"
#include "tests/support/run_tavrik.h"

namespace tavrik::testing {
namespace {

// Builds a full config in which the user, token and refresh values are quoted and the expiry is
// not. An empty token with the zero time "0001-01-01T00:00:00Z" and no refresh token leaves the
// binary with nothing to reuse or refresh.
std::string configYaml(const std::string& user, const std::string& token, const std::string& expiry,
                       const std::string& refresh) {
    auto q = [](const std::string& s) { return "\"" + s + "\""; };
    return "env: dev\nuserid: \"\"\nproject: p1\nregion: \"\"\nkeypairs: {}\n"
           "corvanecredentials:\n"
           "  username: " +
           q(user) +
           "\n"
           "  authtoken: " +
           q(token) +
           "\n"
           "  tokenexpiration: " +
           expiry +
           "\n"
           "  refreshtoken: " +
           q(refresh) + "\n";
}

// The whole file as text. A file that cannot be opened yields an empty string, which the refresh
// test uses to show the browser never ran.
std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Records the Authorization header of every config-list request in `bearers`, so a test can count
// the calls to the service and see which token each one carried.
class SignIn : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(identity.Start());
        ASSERT_TRUE(mm.Start());
        identity.accessToken = identity.MakeToken("dev@example.com");
        mm.On("GET", "/Configs/", [this](const RecordedRequest& r) {
            bearers.push_back(r.header("Authorization"));
            return Reply::Json(200, "[]");
        });
        // The fake browser writes the hops it followed to this file in the temporary home.
        browserLog = home.path() + "/browser.log";
    }

    // Adds the variables that point the binary at the two fakes and the fake browser, on top of
    // what the caller passed, then runs `mm config list`.
    RunResult list(RunOptions options = {}) {
        options.env["TAVRIK_IDENTITY_DOMAIN"] = identity.domain();
        options.env["TAVRIK_MATCHMAKING_DOMAIN"] = mm.domain();
        options.env["BROWSER"] = std::string(TAVRIK_BUILD_DIR) + "/tests/fake_browser";
        options.env["FAKE_BROWSER_LOG"] = browserLog;
        return RunTavrik({"mm", "config", "list"}, home, options);
    }
    // Counts requests of every kind the identity fake has seen since its last clear.
    size_t identityRequests() { return identity.server().requestCount(); }

    FakeIdentity identity;
    FakeMatchmaking mm;
    TempHome home;
    std::string browserLog;
    std::vector<std::string> bearers;
};

// Binds the fixed callback port 7070: must not run beside another sign-in.
TEST_F(SignIn, BrowserSignInEndToEndPort7070) {
    // No token and no refresh token, so only the browser sign-in is left.
    home.writeConfig(configYaml("", "", "0001-01-01T00:00:00Z", ""));
    RunResult r = list();
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    // The code challenge changes with every run, so the start of stdout is compared only up to
    // that parameter. The rest of the URL is checked by a search.
    const std::string lines =
        "You are required to login to use this service\n"
        "Please enter your Orlix credentials on the open browser window "
        "or use the provided URL.\n"
        "URL: " +
        identity.server().originFor("api-int.tavrik.localhost") +
        "/v1/oauth2/authorize?client_id=qvn_cli&code_challenge=";
    EXPECT_EQ(r.out.substr(0, lines.size()), lines) << r.out;
    // The redirect_uri is the loopback callback on port 7070, percent-encoded.
    EXPECT_NE(r.out.find("&code_challenge_method=s256&redirect_uri=http%3A%2F%2Flocalhost%3A7070"
                         "%2Fcallback&response_type=code\n"),
              std::string::npos)
        << r.out;

    // The browser went through the identity service to the listener, which
    // sent it on to the sign-in web origin.
    std::string log = readAll(browserLog);
    // The authorize request was answered with a 302 to the listener. The listener then answered
    // the browser with a 308 to the sign-in origin.
    EXPECT_NE(log.find("authorize 302\n"), std::string::npos) << log;
    EXPECT_NE(log.find("callback 308 " + identity.signInOrigin() + "\n"), std::string::npos) << log;

    EXPECT_EQ(identity.count(FakeIdentity::kAuthorize), 1u);
    EXPECT_EQ(identity.count(FakeIdentity::kToken), 1u);  // the fake checked the verifier
    EXPECT_EQ(identity.count(FakeIdentity::kKeys), 1u);
    ASSERT_EQ(bearers.size(), 1u);
    // The service was called with the access token the fake issued.
    EXPECT_EQ(bearers[0], "Bearer " + identity.accessToken);

    // The new tokens and the user name from the token were saved...
    auto saved = home.readConfig();
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->find("username: dev@example.com"), std::string::npos) << *saved;
    EXPECT_NE(saved->find("authtoken: " + identity.accessToken), std::string::npos);
    EXPECT_NE(saved->find("refreshtoken: refresh-1"), std::string::npos);

    // ...so the next command costs the identity service nothing.
    identity.server().ClearRequests();
    r = list();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(identityRequests(), 0u);
    ASSERT_EQ(bearers.size(), 2u);
    // The second run reused the stored token unchanged.
    EXPECT_EQ(bearers[1], bearers[0]);
}

// An expired token with a refresh token: exactly one token request, no authorize request and an
// empty browser log.
TEST_F(SignIn, DueTokenIsRefreshedWithoutBrowser) {
    home.writeConfig(configYaml("", "old", "2000-01-01T00:00:00Z", "refresh-1"));
    RunResult r = list();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "[]\n");
    EXPECT_EQ(identity.count(FakeIdentity::kToken), 1u);
    EXPECT_EQ(identity.count(FakeIdentity::kAuthorize), 0u);
    EXPECT_EQ(readAll(browserLog), "");
    ASSERT_EQ(bearers.size(), 1u);
    EXPECT_EQ(bearers[0], "Bearer " + identity.accessToken);
    // The refreshed token is what the end of the run saved.
    auto saved = home.readConfig();
    ASSERT_TRUE(saved);
    // The match includes the indent and the newline, so it must cover the whole authtoken line.
    EXPECT_NE(saved->find("  authtoken: " + identity.accessToken + "\n"), std::string::npos)
        << *saved;
}

// Whether a trace run leaked any of `secrets` into what the user sees.
void expectHidden(const RunResult& r, const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) {
        // An empty string is found in any text, so an empty secret would make the checks below
        // fail for the wrong reason.
        ASSERT_FALSE(secret.empty());
        EXPECT_EQ(r.err.find(secret), std::string::npos) << secret << " in\n" << r.err;
        EXPECT_EQ(r.out.find(secret), std::string::npos) << secret << " in\n" << r.out;
    }
}

// With API tracing on, each request appears on stderr as "> METHOD URL" lines. Only the last hop
// is asserted. A missing refresh or key-set hop gives npos, the largest position, so the order
// checks fail.
TEST_F(SignIn, TraceOfARefreshShowsEveryHopAndHidesTheTokens) {
    home.writeConfig(configYaml("", "old-access-token", "2000-01-01T00:00:00Z", "refresh-1"));
    RunOptions options;
    options.env["TAVRIK_DEBUG"] = "api";
    RunResult r = list(options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[]\n");
    const std::string identityOrigin = identity.server().originFor("api-int.tavrik.localhost");
    auto refresh = r.err.find("> POST " + identityOrigin + "/v1/oauth2/token\n");
    auto keys = r.err.find("> GET " + identityOrigin + "/v1/jwks/auth/keys\n");
    // The host carries "matchmaking-dev" because the config sets env to dev.
    auto request = r.err.find("> GET https://matchmaking-dev." + mm.domain() + mm.apiPath() +
                              "/Configs/\n> Authorization: [redacted]\n");
    ASSERT_NE(request, std::string::npos) << r.err;
    EXPECT_LT(refresh, keys) << r.err;
    EXPECT_LT(keys, request) << r.err;
    // The refresh form body is traced with the token value replaced.
    EXPECT_NE(r.err.find("grant_type=refresh_token&refresh_token=[redacted]\n"), std::string::npos);
    expectHidden(r, {"old-access-token", "refresh-1", identity.accessToken});
}

// Binds the fixed callback port 7070: must not run beside another sign-in.
TEST_F(SignIn, TraceOfABrowserSignInHidesTheCodeAndTokensPort7070) {
    home.writeConfig(configYaml("", "", "0001-01-01T00:00:00Z", ""));
    RunOptions options;
    options.env["TAVRIK_DEBUG"] = "api";
    RunResult r = list(options);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The exchange the fake recorded holds the real code and verifier. The test looks for these in
    // the output to prove they were never printed.
    auto exchange = identity.server().requestsTo(FakeIdentity::kToken);
    ASSERT_EQ(exchange.size(), 1u);
    EXPECT_NE(r.err.find("code=[redacted]&grant_type=authorization_code&client_id=qvn_cli&"
                         "code_verifier=[redacted]&redirect_uri="),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("/v1/jwks/auth/keys\n"), std::string::npos) << r.err;
    expectHidden(r,
                 {FormValue(exchange[0].body, "code"), FormValue(exchange[0].body, "code_verifier"),
                  "refresh-1", identity.accessToken});
}

// A token endpoint answering the code exchange with a body nested 100,000
// deep, a token inside: the run fails with the service's answer quoted and
// the token hidden, instead of overflowing its stack.  Binds the fixed
// callback port 7070: must not run beside another sign-in.
TEST_F(SignIn, DeeplyNestedTokenAnswerIsReportedNotFatalPort7070) {
    home.writeConfig(configYaml("", "", "0001-01-01T00:00:00Z", ""));
    // The token comes first in the body and the 100,000-deep empty arrays come after it, which is
    // still valid JSON. Redaction is therefore checked on a body the parser must not recurse into
    // without limit.
    const std::string deep = R"({"access_token":"deep-access-token-1","detail":)" +
                             std::string(100000, '[') + std::string(100000, ']') + "}";
    // The same body is tried as a refusal and as a success. The two end in different error
    // messages.
    for (int status : {400, 200}) {
        SCOPED_TRACE(status);
        // This handler answers the code exchange with the fixed deep body.
        identity.server().On("POST", FakeIdentity::kToken, Reply::Json(status, deep));
        RunResult r = list();
        EXPECT_EQ(r.status, 1) << r.err.substr(0, 300);
        // A 400 is reported as a request error and a 200 as a parse failure. Both quote the start
        // of the body with the token replaced.
        const std::string quoted = (status == 400 ? "error with request (Status 400):\n"
                                                  : "error while parsing token response\n") +
                                   std::string(R"({"access_token":"[redacted]","detail":[[[[)");
        EXPECT_NE(r.err.find(quoted), std::string::npos) << r.err.substr(0, 300);
        expectHidden(r, {"deep-access-token-1"});
    }
}

// A token endpoint that refuses the exchange and echoes what it was sent:
// the error keeps the service's answer with the verifier hidden.  Binds the
// fixed callback port 7070: must not run beside another sign-in.
TEST_F(SignIn, RefusedExchangeEchoingTheVerifierHidesItPort7070) {
    home.writeConfig(configYaml("", "", "0001-01-01T00:00:00Z", ""));
    std::string verifier;
    // The handler keeps the verifier the binary sent, so the test can search for it in stderr
    // afterwards.
    identity.server().On("POST", FakeIdentity::kToken, [&](const RecordedRequest& req) {
        verifier = FormValue(req.body, "code_verifier");
        return Reply::Json(400, R"({"error":"invalid_grant","error_description":"verifier )" +
                                    verifier + R"( does not match"})");
    });
    RunResult r = list();
    EXPECT_EQ(r.status, 1) << r.err;
    // A non-empty verifier of the expected length shows the handler ran and captured a real value.
    ASSERT_EQ(verifier.size(), 171u);
    EXPECT_NE(r.err.find("error with request (Status 400):\n"
                         R"({"error":"invalid_grant","error_description":"verifier [redacted] )"
                         R"(does not match"})"),
              std::string::npos)
        << r.err;
    expectHidden(r, {verifier});
}

// Looks up the store first, so a machine without one skips the test before any fake starts.
// TearDown still runs after a skip, so it checks that `store` exists before it clears the entry.
class LegacySignIn : public SignIn {
protected:
    void SetUp() override {
        std::string whyNot;
        store = CredentialStoreOfTool(whyNot);
        if (!store) GTEST_SKIP() << whyNot;
        SignIn::SetUp();
        identity.legacyUser = user;
        // The password holds characters that JSON output escapes, so the checks can tell raw text
        // from encoded text.
        identity.legacyPassword = "p<&>w";
    }
    void TearDown() override {
        if (store) store->Clear(kService, user);
    }

    RunResult legacyList(std::optional<std::string> input = std::nullopt) {
        RunOptions options;
        options.env["JWT_DISABLE"] = "1";
        // std::map::merge does not overwrite keys that are already present, so JWT_DISABLE stays
        // as set.
        options.env.merge(store->ToolEnv());
        options.stdinText = input;
        return list(options);
    }

    static constexpr const char* kService = "tavrik-corvane-auth";
    std::unique_ptr<CredentialStore> store;
    // The process id in the name keeps parallel test programs from sharing one store entry.
    std::string user = "alice-" + std::to_string(getpid());
};

TEST_F(LegacySignIn, StoredPasswordIsUsedForThePasswordGrant) {
    // The stored secret has a leading space and a trailing newline. The login body shows neither,
    // so they were removed before sending.
    store->Store(kService, user, " p<&>w\n");
    home.writeConfig(configYaml(user, "", "0001-01-01T00:00:00Z", ""));

    RunResult r = legacyList();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "[]\n");  // no prompt: name and password were known

    auto sent = identity.server().requestsTo(FakeIdentity::kLogin);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"username":")" + user +
                                R"(","grant_type":"password","password":"p\u003c\u0026\u003ew"})");
    ASSERT_EQ(bearers.size(), 1u);
    EXPECT_EQ(bearers[0], "Bearer " + identity.accessToken);
    auto saved = home.readConfig();
    ASSERT_TRUE(saved);
    // The password is never written into the config file.
    EXPECT_EQ(saved->find("p<&>w"), std::string::npos);
    EXPECT_NE(saved->find("refreshtoken: refresh-1"), std::string::npos) << *saved;
}

// stdin gives a user name and a password, but the hidden password prompt cannot read from a
// non-terminal. The run fails after both prompts, sends no login and stores no password, yet it
// saves the new user name.
TEST_F(LegacySignIn, FailedPasswordPromptKeepsTheNewNameAndStoresNothing) {
    home.writeConfig(configYaml("", "", "0001-01-01T00:00:00Z", ""));
    // Standard input is not a terminal, so the hidden prompt cannot read.
    RunResult r = legacyList(user + "\np<&>w\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Please Enter Username:\nPlease Enter Your Password:\n");
    EXPECT_NE(
        r.err.find("retrieve authorization token: request login credentials: reading input: "),
        std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("p<&>w"), std::string::npos);
    EXPECT_EQ(identity.count(FakeIdentity::kLogin), 0u);
    EXPECT_EQ(store->Lookup(kService, user), "");
    auto saved = home.readConfig();
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->find("username: " + user), std::string::npos) << *saved;
}

// The trace must hide the password both as typed and in its JSON-escaped form.
TEST_F(LegacySignIn, TraceOfThePasswordGrantHidesThePassword) {
    store->Store(kService, user, " p<&>w\n");
    home.writeConfig(configYaml(user, "", "0001-01-01T00:00:00Z", ""));
    RunOptions options;
    options.env["JWT_DISABLE"] = "1";
    options.env.merge(store->ToolEnv());
    options.env["TAVRIK_DEBUG"] = "api";
    RunResult r = list(options);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "[]\n");
    EXPECT_NE(r.err.find("/v1/core/api/login\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(R"("grant_type":"password","password":"[redacted]"})"), std::string::npos)
        << r.err;
    // The escaped form is how the password appears in the request body, so it is checked
    // separately.
    expectHidden(r, {"p<&>w", R"(p\u003c\u0026\u003ew)", "refresh-1", identity.accessToken});
}

}  // namespace
}  // namespace tavrik::testing
