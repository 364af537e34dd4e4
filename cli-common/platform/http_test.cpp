/*
 * Runs the curl transport against a local fake HTTPS server whose certificate comes from a test
 * CA, so real TLS, redirects, uploads and timeouts are exercised end to end. SetUpTestSuite points
 * the certificate roots at that CA before any transport is made, and SetUp clears routes and
 * recorded requests so each test starts from an empty server. A test registers replies, sends
 * through a Client, then checks both the Response and what the server recorded. SpyTransport wraps
 * the real transport to see what Client hands it on each hop, and FailingTransport replaces it to
 * check error wording without a network.
 */
#include "cli-common/platform/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/support/fake_https_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace tavrik::platform {
namespace {

using tavrik::testing::FakeHttpsServer;
using tavrik::testing::RecordedRequest;
using tavrik::testing::Reply;
using tavrik::testing::TestCA;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class HttpOverTls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Only the test CA's file is trusted and any inherited directory of roots is dropped, so
        // the fake server's chain verifies and nothing else from the environment does.
        setenv("SSL_CERT_FILE", TestCA::Get().caFile().c_str(), 1);
        unsetenv("SSL_CERT_DIR");
        // One server serves the whole suite; it is created with new so it lives across tests and
        // is deleted in TearDownTestSuite.
        server = new FakeHttpsServer();
        ASSERT_TRUE(server->Start());
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    // Counts such as requestCount() rely on this: each test starts at zero recorded requests, and
    // no route left by an earlier test can answer.
    void SetUp() override {
        server->ClearRoutes();
        server->ClearRequests();
    }

    // The path is appended raw to the origin, so it may carry a query, escapes or a fragment that
    // the transport must handle.
    static Request request(const std::string& method, const std::string& path) {
        Request r;
        r.method = method;
        r.url = server->origin() + path;
        return r;
    }

    // The position lives in a shared_ptr so the read and rewind lambdas share it. With 10 bytes
    // and n = 4, reads return 4, 4, 2, then 0 at the end; rewind sets the position back to 0 so a
    // 307/308 hop can send the same bytes again.
    static std::shared_ptr<BodyStream> streamOf(const std::string& data) {
        auto s = std::make_shared<BodyStream>();
        auto pos = std::make_shared<std::size_t>(0);
        s->length = static_cast<std::int64_t>(data.size());
        s->read = [data, pos](char* buf, std::size_t n) -> Result<std::size_t> {
            // The position never passes data.size(), so the subtraction cannot wrap; once
            // everything is read, k is 0.
            std::size_t k = std::min(n, data.size() - *pos);
            std::copy_n(data.data() + *pos, k, buf);
            *pos += k;
            return k;
        };
        s->rewind = [pos]() {
            *pos = 0;
            return Error();
        };
        return s;
    }

    static FakeHttpsServer* server;
};

FakeHttpsServer* HttpOverTls::server = nullptr;

// The target must reach the server byte for byte (%2F stays escaped, + stays +), a 401 comes back
// as a Response rather than an error, and header lookups ignore case on both sides.
TEST_F(HttpOverTls, ExchangeKeepsStatusHeadersBodyAndTheRawTarget) {
    Reply reply = Reply::Text(401, "who are you");
    reply.headers.emplace_back("X-Reply", "yes");
    server->On("GET", "/a%20b/c%2Fd", reply);

    Client client(NewCurlTransport());
    Request req = request("GET", "/a%20b/c%2Fd?x=1+2&y=%2F");
    req.headers.Set("x-custom", "v1");
    auto res = client.Do(req);

    ASSERT_TRUE(res.ok()) << res.error().message();
    EXPECT_EQ(res->status, 401);
    EXPECT_EQ(res->statusText, "401 Unauthorized");
    EXPECT_EQ(res->headers.Get("x-reply"), "yes");
    EXPECT_EQ(res->body, "who are you");
    auto seen = server->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/a%20b/c%2Fd?x=1+2&y=%2F");
    EXPECT_EQ(seen[0].header("X-Custom"), "v1");
    // Nothing the caller did not ask for.
    EXPECT_FALSE(seen[0].hasHeader("Accept"));
    EXPECT_FALSE(seen[0].hasHeader("User-Agent"));
    // A GET without a body carries no Content-Length at all, unlike the empty POST case below.
    EXPECT_FALSE(seen[0].hasHeader("Content-Length"));
}

// Space and double quote in the path are percent-encoded (%20, %22), the query passes as written,
// and the fragment is never sent.
TEST_F(HttpOverTls, UnescapedBytesInThePathAreEscapedAndTheFragmentDropped) {
    Client client(NewCurlTransport());
    auto res = client.Do(request("GET", "/functions/my fn\"x/log?seconds=5#frag"));
    ASSERT_TRUE(res.ok()) << res.error().message();
    ASSERT_EQ(server->requestCount(), 1u);
    EXPECT_EQ(server->requests()[0].target, "/functions/my%20fn%22x/log?seconds=5");
}

// Every body, whether a string or a stream, goes out with Content-Length set to its size; the
// streamed case checks the stream's length is announced instead of chunked encoding, and no Expect
// header makes the upload wait.
TEST_F(HttpOverTls, BodiesGoOutWithTheirLengthNeverChunked) {
    struct Case {
        std::string method;
        std::string body;
        bool streamed;
        std::string contentType;
        std::string wantLength;  // empty: no Content-Length header
    };
    const std::string big(300 * 1024, 'z');
    const Case cases[] = {
        {"POST", "a=1&b=2", false, "", "7"},
        {"PUT", R"({"k":"v"})", false, "application/json", "9"},
        {"PUT", big, true, "multipart/form-data; boundary=xyz", std::to_string(big.size())},
        {"POST", "", false, "", "0"},
        {"DELETE", "", false, "", ""},
    };
    // One catch-all route answers any method under "/" with 200, so every case below gets a reply.
    server->OnPrefix("*", "/", [](const RecordedRequest&) { return Reply::Text(200, "ok"); });
    Client client(NewCurlTransport());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + std::to_string(c.body.size()) + " bytes");
        server->ClearRequests();
        Request req = request(c.method, "/upload");
        if (c.streamed)
            req.stream = streamOf(c.body);
        else
            req.body = c.body;
        if (!c.contentType.empty()) req.headers.Set("Content-Type", c.contentType);
        auto res = client.Do(req);
        ASSERT_TRUE(res.ok()) << res.error().message();
        ASSERT_EQ(server->requestCount(), 1u);
        auto seen = server->requests()[0];
        EXPECT_EQ(seen.method, c.method);
        // Compared as a bool so a mismatch on the 300 KiB body reports true/false instead of
        // printing both bodies.
        EXPECT_EQ(seen.body == c.body, true);
        EXPECT_EQ(seen.header("Content-Length"), c.wantLength);
        EXPECT_FALSE(seen.hasHeader("Transfer-Encoding"));
        EXPECT_FALSE(seen.hasHeader("Expect"));
        EXPECT_EQ(seen.header("Content-Type"), c.contentType);
    }
}

// 301, 302 and 303 turn the next hop into a bodiless GET; 307 and 308 keep method and body, and
// the streamed 307 case needs the stream's rewind to send "payload" a second time.
TEST_F(HttpOverTls, RedirectsChangeMethodAndBodyLikeBrowsersDo) {
    struct Case {
        std::string method;
        int status;
        bool streamed;
        std::string wantMethod;
        std::string wantBody;
    };
    const Case cases[] = {
        {"POST", 301, false, "GET", ""},      {"PUT", 302, true, "GET", ""},
        {"DELETE", 303, false, "GET", ""},    {"GET", 302, false, "GET", ""},
        {"PUT", 307, true, "PUT", "payload"}, {"POST", 308, false, "POST", "payload"},
    };
    Client client(NewCurlTransport());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " answered " + std::to_string(c.status));
        server->ClearRoutes();
        server->ClearRequests();
        server->On("*", "/from", Reply::Redirect(c.status, "/to?q=1"));
        server->On("*", "/to", Reply::Text(200, "landed"));
        Request req = request(c.method, "/from");
        req.headers.Set("Content-Type", "text/plain");
        // GET sends nothing and every other method sends the 7-byte "payload", so kept bodies
        // expect Content-Length 7 on the second hop.
        const std::string sent = c.method == "GET" ? "" : "payload";
        if (c.streamed)
            req.stream = streamOf(sent);
        else
            req.body = sent;
        auto res = client.Do(req);
        ASSERT_TRUE(res.ok()) << res.error().message();
        EXPECT_EQ(res->body, "landed");
        // The Response names the last hop: the relative Location "/to?q=1" resolved against the
        // server's origin, query included.
        EXPECT_EQ(res->url, server->origin() + "/to?q=1");
        auto seen = server->requests();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].body, sent);
        EXPECT_EQ(seen[1].target, "/to?q=1");
        EXPECT_EQ(seen[1].method, c.wantMethod);
        EXPECT_EQ(seen[1].body, c.wantBody);
        // A hop turned into a GET must carry no Content-Length; a kept body must carry its size,
        // here "7".
        EXPECT_EQ(seen[1].header("Content-Length"), c.wantBody.empty() && c.wantMethod == "GET"
                                                        ? ""
                                                        : std::to_string(c.wantBody.size()));
    }
}

// Records what a watcher is told, and checks it against the exchange.
class RecordingWatcher : public BodyWatcher {
public:
    // EXPECT_FALSE(open_) fails if started() comes twice without ended() between. The start
    // pointer and a zeroed size are kept per body, so after a redirect they describe the last body
    // only.
    void started(int status, const text::ArrivingBytes& body) override {
        EXPECT_FALSE(open_);
        open_ = true;
        status_ = status;
        body_ = &body;
        data_ = body.begin();
        size_ = 0;
        ++bodies_;
    }
    // Each call must show strictly more published bytes than the one before.
    void arrived() override {
        EXPECT_TRUE(open_);
        const std::size_t size = body_->published().size();
        EXPECT_GT(size, size_);
        size_ = size;
        ++pieces_;
    }
    void ended() override {
        EXPECT_TRUE(open_);
        open_ = false;
    }

    const text::ArrivingBytes* body_ = nullptr;
    bool open_ = false;
    int status_ = 0;
    // Start of the most recently followed body; compared with the final Response's data pointer to
    // show the body was not moved after it arrived.
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    int bodies_ = 0;
    int pieces_ = 0;
};

TEST_F(HttpOverTls, AWatcherFollowsTheBodyWhereItIsReceived) {
    // 3 << 20 is 3,145,728 bytes, large enough that pieces_ > 1 is expected; a letter every 4096
    // bytes makes a misplaced piece change the content.
    std::string big(3 << 20, 'x');
    for (std::size_t i = 0; i < big.size(); i += 4096)
        big[i] = static_cast<char>('a' + i / 4096 % 26);
    server->On("GET", "/from", Reply::Redirect(302, "/to"));
    server->On("GET", "/to", Reply::Text(200, big));
    RecordingWatcher watcher;
    Request req = request("GET", "/from");
    req.watcher = &watcher;
    auto res = Client(NewCurlTransport()).Do(req);
    ASSERT_TRUE(res.ok()) << res.error().message();
    ASSERT_EQ(res->body, big);
    EXPECT_FALSE(watcher.open_);
    EXPECT_EQ(watcher.status_, 200);
    // The body the caller gets is the memory that was followed, whole.
    EXPECT_EQ(watcher.data_, res->body.data());
    EXPECT_EQ(watcher.size_, big.size());
    EXPECT_GT(watcher.pieces_, 1);
}

TEST_F(HttpOverTls, ALargeBodyIsReadAheadWholeAndTheConnectionServesOn) {
    // A large body is read ahead until near its end.  It must arrive whole
    // and without a pause: a record left unread in the TLS library would hold
    // the transfer up until the silence limit, on a connection that the
    // server keeps open.  The connection then serves the next requests.
    FakeHttpsServer::Options keepOpen;
    // The server keeps an idle connection open for 60 s, so the end of a body is never marked by a
    // close.
    keepOpen.keepAliveSeconds = 60;
    FakeHttpsServer slowToClose(keepOpen);
    ASSERT_TRUE(slowToClose.Start());
    // (9 << 20) + 12345 is 9,449,616 bytes, with a letter every 1000 bytes so any lost or
    // reordered piece changes the comparison.
    std::string big((9 << 20) + 12345, 'x');
    for (std::size_t i = 0; i < big.size(); i += 1000)
        big[i] = static_cast<char>('a' + i / 1000 % 26);
    slowToClose.On("GET", "/big", Reply::Text(200, big));
    slowToClose.On("GET", "/small", Reply::Text(200, "small"));
    TransportOptions options;
    // With a 3 s silence limit a held-up transfer fails the test with an error instead of hanging
    // it.
    options.readTimeout = std::chrono::seconds(3);
    Client client(NewCurlTransport(options));  // closes its connections before the server stops
    // Alternating big and small requests checks that the connection still answers correctly after
    // each large body.
    for (const char* path : {"/big", "/small", "/big", "/small"}) {
        Request req;
        req.method = "GET";
        req.url = slowToClose.origin() + path;
        auto res = client.Do(req);
        ASSERT_TRUE(res.ok()) << path << ": " << res.error().message();
        EXPECT_TRUE(res->body == (path == std::string("/big") ? big : "small")) << path;
    }
}

TEST_F(HttpOverTls, RedirectFailuresNameTheMethodAndTheLocation) {
    // Each hop redirects to the next one without end: substr(5) skips "/hop/", so "/hop/7" answers
    // with "/hop/8".
    server->OnRegex("*", "/hop/[0-9]+", [](const RecordedRequest& r) {
        int n = std::stoi(r.path.substr(5));
        return Reply::Redirect(302, "/hop/" + std::to_string(n + 1));
    });
    // Port 1 on plain http; the downgrade case expects its refusal before any request is sent
    // there.
    server->On("*", "/plain", Reply::Redirect(302, "http://127.0.0.1:1/insecure"));
    server->On("*", "/grant", Reply::Redirect(302, "/cb?code=c-123&state=s#access_token=t-456"));

    struct Case {
        std::string name;
        ClientOptions options;
        std::string method;
        std::string path;
        std::string wantError;
        std::size_t wantRequests;
    };
    ClientOptions refusing;
    refusing.followRedirects = false;
    refusing.redirectRefusal = "auto redirect is disabled";
    ClientOptions noDowngrade;
    noDowngrade.refuseDowngrade = true;
    // With the default limit of 10, /hop/0 to /hop/10 reach the server (11 requests) and the
    // eleventh Location, /hop/11, is named as given, unresolved. The credentials case expects the
    // code and access_token values replaced while state stays readable.
    const Case cases[] = {
        {"eleventh redirect",
         {},
         "GET",
         "/hop/0",
         "Get \"/hop/11\": stopped after 10 redirects",
         11},
        {"refused", refusing, "POST", "/hop/0", "Post \"/hop/1\": auto redirect is disabled", 1},
        {"downgrade", noDowngrade, "DELETE", "/plain",
         "Delete \"http://127.0.0.1:1/insecure\": refusing redirect from https to http", 1},
        // A grant in the Location is not quoted.
        {"credentials", refusing, "POST", "/grant",
         "Post \"/cb?code=[redacted]&state=s#access_token=[redacted]\": auto redirect is disabled",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->ClearRequests();
        Client client(NewCurlTransport(), c.options);
        auto res = client.Do(request(c.method, c.path));
        ASSERT_FALSE(res.ok());
        EXPECT_EQ(res.error().message(), c.wantError);
        EXPECT_EQ(server->requestCount(), c.wantRequests);
    }

    // Without a refusal text the redirect itself is the answer.
    ClientOptions passThrough;
    passThrough.followRedirects = false;
    // followRedirects is off and redirectRefusal is empty, so the 302 itself is returned as a
    // successful Response.
    Client client(NewCurlTransport(), passThrough);
    auto res = client.Do(request("GET", "/hop/0"));
    ASSERT_TRUE(res.ok()) << res.error().message();
    EXPECT_EQ(res->status, 302);
    EXPECT_EQ(res->headers.Get("Location"), "/hop/1");
}

// Records what the client hands the transport on every hop.
class SpyTransport : public Transport {
public:
    // Passes every hop on to `next` after recording it.
    explicit SpyTransport(std::shared_ptr<Transport> next) : next_(std::move(next)) {}
    Result<Response> RoundTrip(Request& req) override {
        // Copied before the header below is added, so hops holds exactly what Client handed the
        // transport.
        hops.push_back(req);
        // The value is the hop's redirect count; the test checks the server sees exactly one such
        // header per hop, proving each hop starts from the caller's headers.
        req.headers.Set("X-Added-Per-Hop", std::to_string(req.redirects));
        return next_->RoundTrip(req);
    }
    std::vector<Request> hops;

private:
    std::shared_ptr<Transport> next_;
};

TEST_F(HttpOverTls, EveryHopPassesThroughTheTransportWithTheCallersHeaders) {
    // 127.0.0.1 -> same host -> localhost: identity headers stop at the host change.
    server->On("GET", "/one", Reply::Redirect(302, "/two"));
    // Same server and port under the name "localhost", so this 307 changes host without changing
    // the listener.
    server->On("GET", "/two", Reply::Redirect(307, server->originFor("localhost") + "/three"));
    server->On("GET", "/three", Reply::Text(200, "done"));
    auto spy = std::make_shared<SpyTransport>(NewCurlTransport());
    Client client(spy);
    Request req = request("GET", "/one");
    req.headers.Set("Authorization", "Bearer t0ken");
    req.headers.Set("X-Trace", "abc");
    auto res = client.Do(req);
    ASSERT_TRUE(res.ok()) << res.error().message();
    ASSERT_EQ(spy->hops.size(), 3u);
    EXPECT_EQ(spy->hops[2].url, server->originFor("localhost") + "/three");
    auto seen = server->requests();
    ASSERT_EQ(seen.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(spy->hops[i].redirects, i);
        EXPECT_EQ(seen[i].header("X-Trace"), "abc");
        // What a transport adds on one hop does not leak into the next.
        EXPECT_EQ(seen[i].headerCount("X-Added-Per-Hop"), 1u);
        EXPECT_EQ(seen[i].header("X-Added-Per-Hop"), std::to_string(i));
    }
    // Authorization survives the same-host hop and is dropped once the host changes; Referer on
    // the second hop is the first hop's URL.
    EXPECT_EQ(seen[1].header("Authorization"), "Bearer t0ken");
    EXPECT_FALSE(seen[2].hasHeader("Authorization"));
    EXPECT_EQ(seen[1].header("Referer"), server->origin() + "/one");
}

TEST_F(HttpOverTls, TransportFailuresReadMethodUrlReason) {
    // A port nobody listens on: bind one, note it, let it go.
    int closedPort;
    {
        // The server is started and destroyed in this block, so its port was free a moment ago and
        // should now have no listener.
        FakeHttpsServer gone;
        ASSERT_TRUE(gone.Start());
        closedPort = gone.port();
    }
    Client client(NewCurlTransport());
    Request req;
    req.method = "PUT";
    req.url = "https://127.0.0.1:" + std::to_string(closedPort) + "/x";
    req.body = "b";
    auto res = client.Do(req);
    ASSERT_FALSE(res.ok());
    EXPECT_THAT(res.error().message(), StartsWith("Put \"" + req.url + "\": "));
    // "Put \"" is 5 characters and "\": " is 3, so a message longer than the URL plus 8 proves a
    // non-empty reason follows.
    EXPECT_GT(res.error().message().size(), req.url.size() + 8);
}

TEST_F(HttpOverTls, UntrustedServerIsRefused) {
    tavrik::testing::TempDir dir("tavrik-http-empty-roots");
    // An empty root file and an empty directory leave no trusted roots, so TLS fails before any
    // request reaches the server.
    setenv("SSL_CERT_FILE", dir.writeFile("none.pem", "").c_str(), 1);
    setenv("SSL_CERT_DIR", dir.path().c_str(), 1);
    Client client(NewCurlTransport());
    auto res = client.Do(request("GET", "/x"));
    // Roots are restored before the assertions: an ASSERT that returns early would otherwise leave
    // later tests without the test CA.
    setenv("SSL_CERT_FILE", TestCA::Get().caFile().c_str(), 1);
    unsetenv("SSL_CERT_DIR");
    ASSERT_FALSE(res.ok());
    EXPECT_THAT(res.error().message(), StartsWith("Get \"" + server->origin() + "/x\": "));
    EXPECT_EQ(server->requestCount(), 0u);
}

TEST_F(HttpOverTls, OverallTimeoutCoversTheWholeExchange) {
    Reply slow = Reply::Text(200, "late");
    // The reply waits 1500 ms against a 200 ms overall limit; finishing under 1200 ms shows the
    // transport gave up rather than waiting for the reply.
    slow.delay = std::chrono::milliseconds(1500);
    server->On("GET", "/slow", slow);
    TransportOptions opts;
    opts.timeout = std::chrono::milliseconds(200);
    Client client(NewCurlTransport(opts));
    auto started = std::chrono::steady_clock::now();
    auto res = client.Do(request("GET", "/slow"));
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(res.ok());
    EXPECT_THAT(res.error().message(), StartsWith("Get \"" + server->origin() + "/slow\": "));
    EXPECT_LT(took, std::chrono::milliseconds(1200));
}

TEST_F(HttpOverTls, CookiesAreKeptOnlyWhenAsked) {
    Reply setter = Reply::Text(200, "");
    setter.headers.emplace_back("Set-Cookie", "sid=abc; Path=/");
    server->On("GET", "/login", setter);
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "cookies kept" : "no cookie store");
        server->ClearRequests();
        TransportOptions opts;
        opts.cookies = keep;
        // A fresh client per pass, so a cookie stored in the first pass cannot reach the second.
        Client client(NewCurlTransport(opts));
        ASSERT_TRUE(client.Do(request("GET", "/login")).ok());
        ASSERT_TRUE(client.Do(request("GET", "/later")).ok());
        auto seen = server->requests();
        ASSERT_EQ(seen.size(), 2u);
        // Only the transport with cookies enabled sends back the sid set by /login.
        EXPECT_EQ(seen[1].header("Cookie"), keep ? "sid=abc" : "");
    }
}

TEST_F(HttpOverTls, StreamedUploadReportsProgressAndReadFailures) {
    std::int64_t lastSent = -1, lastTotal = -1;
    TransportOptions opts;
    opts.uploadProgress = [&](std::int64_t sent, std::int64_t total) {
        lastSent = sent;
        lastTotal = total;
    };
    Client client(NewCurlTransport(opts));
    const std::string data(200 * 1024, 'q');
    Request req = request("PUT", "/file");
    req.stream = streamOf(data);
    ASSERT_TRUE(client.Do(req).ok());
    EXPECT_EQ(lastTotal, static_cast<std::int64_t>(data.size()));
    // The last progress call reports the whole stream sent: 204,800 of 204,800 bytes.
    EXPECT_EQ(lastSent, lastTotal);

    auto broken = std::make_shared<BodyStream>();
    // Ten bytes are announced, but the first read fails, and its text must appear unchanged after
    // the method and URL.
    broken->length = 10;
    broken->read = [](char*, std::size_t) -> Result<std::size_t> {
        return Error("read archive.zip: input/output error");
    };
    req.stream = broken;
    auto res = client.Do(req);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().message(),
              "Put \"" + server->origin() + "/file\": read archive.zip: input/output error");
}

// Fails every exchange with the one error it was given.
class FailingTransport : public Transport {
public:
    // Returns the same Error object on every call, so identity checks can match the error it was
    // given.
    explicit FailingTransport(Error err) : err_(std::move(err)) {}
    Result<Response> RoundTrip(Request&) override { return err_; }

private:
    Error err_;
};

TEST(HttpClient, ATransportsErrorStaysFindableUnderTheMethodAndUrl) {
    const Error refused("connection refused");
    Client client(std::make_shared<FailingTransport>(refused));
    Request req;
    req.method = "DELETE";
    req.url = "https://127.0.0.1:1/x";
    auto res = client.Do(req);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().message(), "Delete \"https://127.0.0.1:1/x\": connection refused");
    // Is() matches the wrapped Error object itself; another Error with the same text does not
    // match.
    EXPECT_TRUE(res.error().Is(refused));
    EXPECT_FALSE(res.error().Is(Error("connection refused"))) << "identity, not text";
}

TEST(HttpNames, CanonicalKeysAndMethodWords) {
    // Each letter after a hyphen is upper case and the rest lower; a name containing a space comes
    // back unchanged, and empty stays empty.
    const std::pair<std::string, std::string> keys[] = {{"content-type", "Content-Type"},
                                                        {"X-API-KEY", "X-Api-Key"},
                                                        {"www-authenticate", "Www-Authenticate"},
                                                        {"bad key", "bad key"},
                                                        {"", ""}};
    for (const auto& [in, want] : keys) EXPECT_EQ(CanonicalHeaderKey(in), want) << in;
    const std::pair<std::string, std::string> methods[] = {
        {"GET", "Get"}, {"DELETE", "Delete"}, {"put", "Put"}, {"", "Get"}};
    for (const auto& [in, want] : methods) EXPECT_EQ(MethodWord(in), want) << in;
}

}  // namespace
}  // namespace tavrik::platform
