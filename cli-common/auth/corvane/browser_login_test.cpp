// Browser sign-in: the proof key, the authorize URL, the loopback callback
// listener and the code exchange, with a fake identity service and a
// scripted browser.

#include "cli-common/auth/corvane/browser_login.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "cli-common/auth/corvane/credentials.h"
#include "cli-common/auth/corvane/token.h"
#include "cli-common/platform/http.h"
#include "tests/support/fake_identity.h"

namespace tavrik::corvane {
namespace {

using testing::FakeIdentity;
using testing::Reply;
using namespace std::chrono_literals;

TEST(PKCE, VerifierAndChallengeShapes) {
    std::set<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        auto v = generateCodeVerifier();
        ASSERT_TRUE(v.ok());
        EXPECT_EQ(v->size(), 171u);
        EXPECT_EQ(v->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                       "0123456789-_"),
                  std::string::npos);
        EXPECT_EQ(generateCodeChallenge(*v).size(), 43u);
        seen.insert(*v);
    }
    EXPECT_EQ(seen.size(), 3u);
    // RFC 7636 appendix B.
    EXPECT_EQ(generateCodeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(CallbackQuery, FirstDecodedValueOfCode) {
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
    auto sender = std::async(std::launch::async, [&] { return ch.send("c1"); });
    EXPECT_EQ(sender.wait_for(50ms), std::future_status::timeout);  // nobody took it yet
    EXPECT_EQ(ch.receive(), "c1");
    EXPECT_TRUE(sender.get());

    auto late = std::async(std::launch::async, [&] { return ch.send("c2"); });
    std::this_thread::sleep_for(20ms);
    ch.close();
    EXPECT_FALSE(late.get());
    EXPECT_EQ(ch.receive(), "");
    EXPECT_FALSE(ch.send("c3"));
}

platform::Response plainGet(const std::string& url) {
    platform::ClientOptions noFollow;
    noFollow.followRedirects = false;
    platform::TransportOptions options;
    options.timeout = 10s;
    platform::Client client(platform::NewCurlTransport(options), noFollow);
    platform::Request req;
    req.url = url;
    auto resp = client.Do(req);
    EXPECT_TRUE(resp.ok()) << resp.error().message();
    return resp ? *resp : platform::Response{};
}

class BrowserSignIn : public ::testing::Test {
protected:
    void SetUp() override {
        testing::PrepareInProcessSignIn();
        ASSERT_TRUE(identity.Start());
        creds.url = identity.loginURL();
        creds.openBrowserFunc = browser.opener();
    }
    std::string callbackBase() const {
        return "http://localhost:" + std::to_string(callbackPort()) + "/callback";
    }
    // Runs the sign-in, capturing what it prints.
    Result<loginResponse> signIn(std::string* out = nullptr, std::string* err = nullptr) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        auto r = creds.promptFromBrowser();
        browser.Join();
        std::string o = ::testing::internal::GetCapturedStdout();
        std::string e = ::testing::internal::GetCapturedStderr();
        if (out) *out = o;
        if (err) *err = e;
        return r;
    }

    FakeIdentity identity;
    testing::InProcessBrowser browser;
    Credentials creds;
};

TEST_F(BrowserSignIn, AuthorizeCallbackAndPKCEExchange) {
    std::string out;
    auto r = signIn(&out);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->RefreshToken, "refresh-1");
    EXPECT_EQ(r->ExpiresIn, "3600");
    EXPECT_FALSE(r->AccessToken.empty());

    // The authorize URL: five parameters in sorted order.
    ASSERT_EQ(browser.opened().size(), 1u);
    const std::string url = browser.opened()[0];
    const std::string redirect =
        "http%3A%2F%2Flocalhost%3A" + std::to_string(callbackPort()) + "%2Fcallback";
    EXPECT_EQ(url,
              identity.server().originFor("api-int.tavrik.localhost") +
                  "/v1/oauth2/authorize?client_id=qvn_cli&code_challenge=" + creds.codeChallenge +
                  "&code_challenge_method=s256&redirect_uri=" + redirect + "&response_type=code");
    EXPECT_EQ(out,
              "You are required to login to use this service\n"
              "Please enter your Orlix credentials on the open browser window or use the "
              "provided URL.\n"
              "URL: " +
                  url + "\n");

    // The browser was answered with the closing text (no sign-in origin can
    // be derived for this test domain).
    ASSERT_EQ(browser.visits().size(), 1u);
    auto visit = browser.visits()[0];
    EXPECT_EQ(visit.callbackStatus, 200);
    EXPECT_EQ(visit.callbackBody, "You can close this window and go back to the command line.");

    // The exchange: fields in their fixed order, the verifier that matches
    // the challenge (the fake checks it), the same redirect URI.
    auto sent = identity.server().requestsTo(FakeIdentity::kToken);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body,
              "code=code-1&grant_type=authorization_code&client_id=qvn_cli"
              "&code_verifier=" +
                  creds.codeVerifier + "&redirect_uri=" + redirect);
    EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(creds.codeChallenge, generateCodeChallenge(creds.codeVerifier));
}

TEST_F(BrowserSignIn, OtherPathsGet404AndTheWaitGoesOn) {
    int strayStatus = 0;
    creds.openBrowserFunc = [&](const std::string& url) {
        strayStatus =
            plainGet("http://localhost:" + std::to_string(callbackPort()) + "/callback/extra")
                .status;
        return browser.opener()(url);
    };
    auto r = signIn();
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(strayStatus, 404);
}

TEST_F(BrowserSignIn, NoCodeAndInjectedOpenerFailure) {
    creds.openBrowserFunc = [&](const std::string&) {
        std::thread([this] { plainGet(callbackBase() + "?error=access_denied"); }).detach();
        return Error();
    };
    auto r = signIn();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "received empty authorization code");

    creds.openBrowserFunc = [](const std::string&) { return Error("opener broke"); };
    r = signIn();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "opener broke");
}

TEST_F(BrowserSignIn, PortInUseFailsWithoutACode) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(callbackPort()));
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    int opened = 0;
    creds.openBrowserFunc = [&](const std::string&) {
        ++opened;
        return Error();
    };

    std::string out, err;
    auto r = signIn(&out, &err);
    close(fd);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "received empty authorization code");
    EXPECT_EQ(err, "ListenAndServe(): listen tcp 127.0.0.1:" + std::to_string(callbackPort()) +
                       ": bind: Address already in use");
    EXPECT_NE(out.find("URL: "), std::string::npos);  // printed and opened all the same
    EXPECT_EQ(opened, 1);
}

TEST_F(BrowserSignIn, ASecondCallbackNeitherBlocksNorFails) {
    // The exchange takes a moment, and a second callback arrives meanwhile.
    identity.server().On("POST", FakeIdentity::kToken, [&](const testing::RecordedRequest&) {
        std::this_thread::sleep_for(300ms);
        Reply r = Reply::Json(200, R"({"access_token":"a","expires_in":"60"})");
        return r;
    });
    std::promise<int> lateStatus;
    creds.openBrowserFunc = [&](const std::string& url) {
        std::thread([this, url, &lateStatus] {
            auto visit = testing::VisitAuthorizeURL(url);
            (void)visit;
        }).detach();
        std::thread([this, &lateStatus] {
            std::this_thread::sleep_for(150ms);
            lateStatus.set_value(plainGet(callbackBase() + "?code=late").status);
        }).detach();
        return Error();
    };
    auto started = std::chrono::steady_clock::now();
    auto r = signIn();
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->AccessToken, "a");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    auto late = lateStatus.get_future();
    ASSERT_EQ(late.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(late.get(), 200);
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
        identity.server().On("POST", FakeIdentity::kToken, c.reply);
        auto r = signIn();
        ASSERT_FALSE(r.ok());
        const std::string msg = r.error().message();
        EXPECT_EQ(msg.substr(0, c.message.size()), c.message) << msg;
        EXPECT_EQ(msg.find(creds.codeVerifier), std::string::npos);
        EXPECT_EQ(msg.find("code-"), std::string::npos);
    }
}

TEST(CallbackServer, RedirectsToTheSignInOriginAndAnswersOnLoopbackOnly) {
    testing::PrepareInProcessSignIn();
    const int port = callbackPort();
    auto server = setupCallbackServer("localhost:" + std::to_string(port), "https://id.example");
    std::string taken;
    std::thread taker([&] { taken = server->channel->receive(); });
    platform::Response resp =
        plainGet("http://127.0.0.1:" + std::to_string(port) + "/callback?code=xyz");
    taker.join();
    EXPECT_EQ(resp.status, 308);
    EXPECT_EQ(resp.headers.Get("Location"), "https://id.example");
    EXPECT_EQ(taken, "xyz");

    // Every non-loopback IPv4 address of this machine is refused.
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        sockaddr_in sin = *reinterpret_cast<sockaddr_in*>(a->ifa_addr);
        if ((ntohl(sin.sin_addr.s_addr) >> 24) == 127) continue;
        sin.sin_port = htons(static_cast<uint16_t>(port));
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text);
        EXPECT_NE(connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0)
            << "listener reachable on " << text;
        close(fd);
    }
    freeifaddrs(list);
    server->Shutdown();
}

}  // namespace
}  // namespace tavrik::corvane
