// Browser sign-in: the proof key, the authorize URL, the loopback callback
// listener and the code exchange, with a fake identity service, a scripted
// browser and a listener in this process.

#include "cli-common/auth/corvane/browser_login.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "cli-common/auth/corvane/session.h"
#include "cli-common/auth/corvane/token.h"
#include "tests/support/fake_identity.h"
#include "tests/support/fake_platform.h"

namespace tavrik::corvane {
namespace {

using testing::FakeIdentity;
using testing::Reply;
using namespace std::chrono_literals;

TEST(PKCE, VerifierAndChallengeShapes) {
    auto crypto = testing::NewInProcessCrypto();
    std::set<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        auto v = generateCodeVerifier(*crypto);
        ASSERT_TRUE(v.ok());
        EXPECT_EQ(v->size(), 171u);
        EXPECT_EQ(v->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                       "0123456789-_"),
                  std::string::npos);
        EXPECT_EQ(generateCodeChallenge(*crypto, *v).value().size(), 43u);
        seen.insert(*v);
    }
    // Three distinct values in the set mean no two of the three verifiers repeat.
    EXPECT_EQ(seen.size(), 3u);
    // RFC 7636 appendix B.
    EXPECT_EQ(generateCodeChallenge(*crypto, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk").value(),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(PKCE, RandomSourceFailure) {
    // The fake crypto cannot load, so the random draw fails and its message comes back with the
    // "crypto/rand: " prefix.
    auto crypto = testing::NewUnloadableCrypto("cannot load libcrypto.so.3: gone");
    auto v = generateCodeVerifier(*crypto);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().message(), "crypto/rand: cannot load libcrypto.so.3: gone");
}

TEST(CallbackQuery, FirstDecodedValueOfCode) {
    // These cases pin the parsing rules: the first occurrence of "code" wins, and percent escapes
    // and '+' are decoded. A pair that fails to parse ("bad%zz", "a;b") is passed over for the
    // next one. The key must match exactly, so "Code" does not count.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"code=abc", "abc"},
        {"state=x&code=a%2Fb+c", "a/b c"},
        {"code=first&code=second", "first"},
        {"code=", ""},
        {"", ""},
        {"error=access_denied", ""},
        {"code=bad%zz&code=good", "good"},
        {"code=a;b&code=c", "c"},
        {"Code=upper", ""},
    };
    for (const auto& [query, want] : cases) EXPECT_EQ(queryValue(query, "code"), want) << query;
}

TEST(CodeChannel, HandOverIsARendezvousAndCloseReleasesEveryone) {
    codeChannel ch;
    // If the future is still not ready after 50ms, send is blocked waiting for a receiver, which
    // shows the handover is a rendezvous.
    auto sender = std::async(std::launch::async, [&] { return ch.send("c1"); });
    EXPECT_EQ(sender.wait_for(50ms), std::future_status::timeout);  // nobody took it yet
    EXPECT_EQ(ch.receive(), "c1");
    EXPECT_TRUE(sender.get());

    auto late = std::async(std::launch::async, [&] { return ch.send("c2"); });
    // The pause lets the second send reach its wait before close, so close releases a waiting
    // sender. Receive and send after close then return at once.
    std::this_thread::sleep_for(20ms);
    ch.close();
    EXPECT_FALSE(late.get());
    EXPECT_EQ(ch.receive(), "");
    EXPECT_FALSE(ch.send("c3"));
}

// The fake identity service backs the platform's server, and the Session runs the whole sign-in
// against the fake context. signIn joins the scripted browser, so its visits are recorded before
// any assertion reads them.
class BrowserSignIn : public ::testing::Test {
protected:
    void SetUp() override { creds.url = identity.loginURL(); }
    Result<loginResponse> signIn() {
        auto r = creds.promptFromBrowser();
        fake.browser.Join();
        return r;
    }
    // Calls the running listener's route as a browser coming back would.
    int callback(const std::string& query) {
        platform::ListenerResponse answer;
        // Returns 0 when no listener is running to take the route.
        return fake.listeners.Call(kCallbackPath, query, &answer) ? answer.status : 0;
    }

    FakeIdentity identity;
    testing::FakePlatform fake{identity.server()};
    Session creds{fake.context(), settings::Settings{}, std::make_shared<Credentials>()};
};

TEST_F(BrowserSignIn, AuthorizeCallbackAndPKCEExchange) {
    auto r = signIn();
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->RefreshToken, "refresh-1");
    EXPECT_EQ(r->ExpiresIn, "3600");
    EXPECT_FALSE(r->AccessToken.empty());

    // The listener: the fixed port, on loopback only, one route.
    EXPECT_EQ(fake.listeners.host, "127.0.0.1");
    EXPECT_EQ(fake.listeners.port, 7070);
    EXPECT_EQ(fake.listeners.route, "/callback");
    // The listener is already stopped when promptFromBrowser returns.
    EXPECT_FALSE(fake.listeners.running());

    // The authorize URL: five parameters in sorted order.
    ASSERT_EQ(fake.browser.opened().size(), 1u);
    const std::string url = fake.browser.opened()[0];
    const std::string redirect = "http%3A%2F%2Flocalhost%3A7070%2Fcallback";
    EXPECT_EQ(url,
              identity.server().originFor("api-int.tavrik.localhost") +
                  "/v1/oauth2/authorize?client_id=qvn_cli&code_challenge=" + creds.codeChallenge +
                  "&code_challenge_method=s256&redirect_uri=" + redirect + "&response_type=code");
    EXPECT_EQ(fake.terminal->out.str(),
              "You are required to login to use this service\n"
              "Please enter your Orlix credentials on the open browser window or use the "
              "provided URL.\n"
              "URL: " +
                  url + "\n");

    // The browser was answered with the closing text (no sign-in origin can
    // be derived for this test domain).
    ASSERT_EQ(fake.browser.visits().size(), 1u);
    auto visit = fake.browser.visits()[0];
    EXPECT_EQ(visit.error, "");
    EXPECT_EQ(visit.callbackStatus, 200);
    EXPECT_EQ(visit.callbackBody, "You can close this window and go back to the command line.");

    // The exchange: fields in their fixed order, the verifier that matches
    // the challenge (the fake checks it), the same redirect URI.
    auto sent = identity.server().requestsTo(FakeIdentity::kToken);
    ASSERT_EQ(sent.size(), 1u);
    // Unlike the authorize URL, the exchange body keeps a fixed, unsorted field order.
    EXPECT_EQ(sent[0].body,
              "code=code-1&grant_type=authorization_code&client_id=qvn_cli"
              "&code_verifier=" +
                  creds.codeVerifier + "&redirect_uri=" + redirect);
    EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // Recomputing the challenge from the verifier that was sent proves the two belong together.
    EXPECT_EQ(creds.codeChallenge, generateCodeChallenge(*fake.crypto, creds.codeVerifier).value());
    ASSERT_FALSE(fake.transports.empty());
    EXPECT_EQ(fake.transports.back().timeout, 30s);
}

TEST_F(BrowserSignIn, NoCodeAndInjectedOpenerFailure) {
    std::thread visitor;
    fake.ctx->openBrowser = [&](const std::string&) {
        // The thread object is assigned inside the opener and joined below, before the next
        // signIn. Assigning to a std::thread that is still joinable would end the program.
        visitor = std::thread([this] { callback("error=access_denied"); });
        return Error();
    };
    auto r = signIn();
    visitor.join();
    ASSERT_FALSE(r.ok());
    // An error-only callback carries no "code" value, so the listener hands over empty text and
    // the sign-in refuses it.
    EXPECT_EQ(r.error().message(), "received empty authorization code");

    fake.ctx->openBrowser = [](const std::string&) { return Error("opener broke"); };
    // An error returned by the opener is passed back unchanged, and the listener is still shut
    // down.
    r = signIn();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "opener broke");
    EXPECT_FALSE(fake.listeners.running());
}

TEST_F(BrowserSignIn, CryptoLibraryThatDoesNotLoadStopsBeforeTheBrowser) {
    // The verifier is made first, so a failing crypto library stops the sign-in before anything is
    // printed, opened, listened on or requested.
    fake.ctx->crypto = testing::NewUnloadableCrypto("cannot load libcrypto.so.3: gone");
    auto r = signIn();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "crypto/rand: cannot load libcrypto.so.3: gone");
    EXPECT_TRUE(fake.browser.opened().empty());
    EXPECT_EQ(fake.terminal->out.str(), "");
    EXPECT_FALSE(fake.listeners.running());
    EXPECT_TRUE(identity.server().requestsTo(FakeIdentity::kToken).empty());
}

TEST_F(BrowserSignIn, ListenFailureEndsTheWaitWithoutACode) {
    // The server task writes the listen error to the error stream and closes the channel. The wait
    // for a code then ends with empty text rather than hanging.
    fake.listeners.listenFailure = "listen tcp 127.0.0.1:7070: bind: Address already in use";
    int opened = 0;
    fake.ctx->openBrowser = [&](const std::string&) {
        ++opened;
        return Error();
    };
    auto r = signIn();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "received empty authorization code");
    EXPECT_EQ(fake.terminal->err.str(),
              "ListenAndServe(): listen tcp 127.0.0.1:7070: bind: Address already in use");
    // Printed and opened all the same.
    EXPECT_NE(fake.terminal->out.str().find("URL: "), std::string::npos);
    EXPECT_EQ(opened, 1);
}

TEST_F(BrowserSignIn, ASecondCallbackNeitherBlocksNorFails) {
    // The exchange takes a moment, and a second callback arrives meanwhile.
    identity.server().On("POST", FakeIdentity::kToken, [&](const testing::RecordedRequest&) {
        std::this_thread::sleep_for(300ms);
        return Reply::Json(200, R"({"access_token":"a","expires_in":"60"})");
    });
    auto open = fake.browser.opener();
    std::thread late;
    int lateStatus = -1;
    fake.ctx->openBrowser = [&](const std::string& url) {
        late = std::thread([&] {
            std::this_thread::sleep_for(150ms);
            lateStatus = callback("code=late");
        });
        // The scripted browser delivers the first code through the real callback.
        return open(url);
    };
    auto started = std::chrono::steady_clock::now();
    auto r = signIn();
    late.join();
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->AccessToken, "a");
    // Finishing well under 5s, with the late request answered 200, shows that close released the
    // blocked handler. A single token request shows the late code was never exchanged.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(lateStatus, 200);
    EXPECT_EQ(identity.count(FakeIdentity::kToken), 1u);
}

TEST_F(BrowserSignIn, ExchangeFailures) {
    const std::string token = identity.MakeToken("x@y");
    struct Case {
        std::string name;
        Reply reply;
        std::string message;
    } cases[] = {
        {"status other than 200", Reply::Text(400, "bad code"),
         "error with request (Status 400):\nbad code"},
        {"201 is no success", Reply::Json(201, R"({"access_token":"a"})"),
         "error with request (Status 201):\n{\"access_token\":\"[redacted]\"}"},
        {"no access token", Reply::Json(200, R"({"refresh_token":"r","expires_in":"1"})"),
         "no access token was received"},
        {"expires_in as a number: the token stays out of the message",
         Reply::Json(200, R"({"access_token":")" + token + R"(","expires_in":60})"),
         "error while parsing token "
         "response\n{\"access_token\":\"[redacted]\",\"expires_in\":60}: "},
        {"not JSON", Reply::Text(200, "<html>"), "error while parsing token response\n<html>: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case replaces the token endpoint's reply before a fresh sign-in.
        identity.server().On("POST", FakeIdentity::kToken, c.reply);
        auto r = signIn();
        ASSERT_FALSE(r.ok());
        const std::string msg = r.error().message();
        // Only the prefix is compared, because parse failures append more detail after ": ".
        EXPECT_EQ(msg.substr(0, c.message.size()), c.message) << msg;
        // Neither the verifier nor any code (the fake's codes start with "code-") may leak into an
        // error message.
        EXPECT_EQ(msg.find(creds.codeVerifier), std::string::npos);
        EXPECT_EQ(msg.find("code-"), std::string::npos);
    }
}

TEST(CallbackServer, RedirectsToTheSignInOriginWhenThereIsOne) {
    testing::FakeHttpsServer unused;
    testing::FakePlatform fake(unused);
    // A non-empty redirect URL makes the handler answer 308 with that location instead of the
    // closing text.
    auto server = setupCallbackServer(*fake.context(), "localhost:7070", "https://id.example");
    EXPECT_EQ(fake.listeners.host, "127.0.0.1");
    std::string taken;
    // Someone must receive, or the handler's send, and with it Call, would block until the channel
    // closes.
    std::thread taker([&] { taken = server->channel->receive(); });
    platform::ListenerResponse answer;
    ASSERT_TRUE(fake.listeners.Call(kCallbackPath, "code=xyz", &answer));
    taker.join();
    EXPECT_EQ(answer.status, 308);
    EXPECT_EQ(answer.location, "https://id.example");
    EXPECT_EQ(taken, "xyz");
    server->Shutdown();
    EXPECT_FALSE(fake.listeners.running());
}

}  // namespace
}  // namespace tavrik::corvane
