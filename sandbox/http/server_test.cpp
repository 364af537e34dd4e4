/*
 * Tests the HTTPS server end to end over loopback. Each ServerTest builds real identity and
 * matchmaking services over the fixture's store and shared signer, starts a Server on a chosen or
 * OS-picked port with a head time limit, and talks to it through an httplib TLS client. SlowClient
 * and SlowTlsClient hold connections open by trickling bytes, one before the TLS handshake and one
 * after it. Tests use them to show that slow peers neither block other clients nor outlive the
 * head limit. The server writes access lines to a temporary file, and logText reads them back so
 * log checks see what the server actually wrote.
 */
#include "sandbox/http/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "sandbox/testing/services.h"

namespace tavrik::sandbox::http {
namespace {

using namespace std::chrono_literals;

// Both statics are created on the first call and never deleted, so every server in the process
// shares one set of material, and the directory holding it lasts until exit.
const tls::Material& material() {
    static tavrik::testing::TempDir* dir = new tavrik::testing::TempDir;
    static const tls::Material* m = new tls::Material(tls::LoadOrCreate(dir->path()).value());
    return *m;
}

// A TCP connection that sends single bytes and never a whole request.
class SlowClient {
public:
    explicit SlowClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // connected_ is false when connect fails, and drip then returns false instead of writing
        // to an unconnected socket.
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~SlowClient() { ::close(fd_); }
    int fd() const { return fd_; }
    // One byte of a TLS handshake record: the server waits for the rest.
    bool drip() { return connected_ && ::send(fd_, "\x16", 1, MSG_NOSIGNAL) == 1; }
    // Whether the server has closed the connection.
    bool closedByServer() {
        // A zero timeout makes poll return at once. A readable socket holding a byte of data still
        // counts as open; only end of stream (0) or an error (-1) from recv counts as a close.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) != 1) return false;
        char c;
        return ::recv(fd_, &c, 1, MSG_DONTWAIT) <= 0;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// A client that completes the TLS handshake and then sends a request head
// one byte at a time.
class SlowTlsClient {
public:
    // tcp_ is declared first, so it is constructed and connected before SSL_connect runs.
    // SSL_connect blocks until the handshake ends, and if it fails, every later drip returns
    // false.
    explicit SlowTlsClient(int port) : tcp_(port) {
        ctx_ = SSL_CTX_new(TLS_client_method());
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, tcp_.fd());
        ready_ = SSL_connect(ssl_) == 1;
    }
    // The SSL is freed before its context. tcp_ closes the socket only after this body, because
    // members are destroyed after the destructor body runs.
    ~SlowTlsClient() {
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
    }
    bool drip() {
        static const std::string head = "GET /ready HTTP/1.1\r\nHost: localhost\r\nX-Slow: ";
        // Sends the request head in order, one byte per call. Once the head is used up it keeps
        // sending 'x' into the X-Slow header value, so the blank line that ends a head is never
        // sent.
        char c = at_ < head.size() ? head[at_++] : 'x';
        return ready_ && SSL_write(ssl_, &c, 1) == 1;
    }
    bool closedByServer() {
        pollfd p{tcp_.fd(), POLLIN, 0};
        if (::poll(&p, 1, 0) != 1) return false;
        char c;
        // SSL_read returns 0 or less on a close alert or a connection error, which are the cases
        // counted as closed here.
        return SSL_read(ssl_, &c, 1) <= 0;
    }

private:
    SlowClient tcp_;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    bool ready_ = false;
    std::size_t at_ = 0;
};

class ServerTest : public ::testing::Test, protected testing::ServiceFixture {
protected:
    ServerTest()
        : identity(*store, testing::SharedSigner(), clock()),
          mm(*store, testing::SharedSigner(), clock()) {
        // tmpfile gives an anonymous read-write file that is removed when closed. The server
        // writes its access log into it.
        log = std::tmpfile();
    }
    ~ServerTest() override {
        // The server is stopped before the log is closed, so no server thread writes to a closed
        // FILE.
        if (server) server->Stop();
        std::fclose(log);
    }

    // Port 0 lets the OS pick a free port. The ASSERT returns only from this helper, so callers go
    // on after a failed Listen and fail later on server use. Listen must precede Start.
    void start(int port = 0, std::chrono::milliseconds headLimit = 10s) {
        server = std::make_unique<Server>(material(), identity, mm, log);
        server->SetHeadLimit(headLimit);
        Error e = server->Listen(port);
        ASSERT_FALSE(e) << e.message();
        server->Start();
    }
    std::unique_ptr<httplib::SSLClient> client() {
        // Certificate verification is off so the client accepts the test material. The 20 s
        // timeouts give slow-client tests room to finish.
        auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", server->port());
        c->enable_server_certificate_verification(false);
        c->set_read_timeout(20, 0);
        c->set_write_timeout(20, 0);
        return c;
    }
    std::string logText() {
        // The flush pushes the server's buffered lines into the file, and the rewind makes every
        // call return the whole log from the start.
        std::fflush(log);
        std::rewind(log);
        std::string out;
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, log)) > 0;) out.append(buf, n);
        return out;
    }

    identity::IdentityService identity;
    matchmaking::MatchmakingService mm;
    std::FILE* log;
    std::unique_ptr<Server> server;
};

// Stopping while a kept-alive connection is open makes the server the side left in TIME-WAIT.
// Listening again on the same port must still work, while a second live listener on that port must
// fail with an error that names the port.
TEST_F(ServerTest, RestartsOnTheSamePortAtOnce) {
    start();
    const int port = server->port();
    ASSERT_GT(port, 0);
    {
        auto c = client();
        c->set_keep_alive(true);
        auto res = c->Get("/ready");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        // The server ends this kept-alive connection when it stops, so the
        // closing side, and the one left in TIME-WAIT, is the server.
        server->Stop();
    }
    // Destroying the stopped server releases its listening socket before start(port) binds again.
    server.reset();
    start(port);
    EXPECT_EQ(server->port(), port);
    // A second server on the port is still refused.
    Server other(material(), identity, mm, log);
    Error e = other.Listen(port);
    ASSERT_TRUE(e);
    EXPECT_NE(e.message().find("port " + std::to_string(port)), std::string::npos);
}

TEST_F(ServerTest, SlowClientsDoNotHoldUpOthers) {
    // The 60 s head limit keeps the 32 slow connections from being cut off during the test, so
    // they stay open while the real request runs.
    start(0, 60s);
    std::vector<std::unique_ptr<SlowClient>> slow;
    for (int i = 0; i < 32; ++i) {
        slow.push_back(std::make_unique<SlowClient>(server->port()));
        ASSERT_TRUE(slow.back()->drip());
    }
    std::atomic<bool> done{false};
    // Sends one more byte on every slow connection each second, so none of them goes idle. done is
    // atomic because this thread reads it while the test thread sets it.
    std::thread dripper([&] {
        while (!done) {
            for (auto& s : slow) s->drip();
            std::this_thread::sleep_for(1s);
        }
    });
    // If the slow connections tied up the server, this request would wait until its 20 s read
    // timeout and fail.
    auto res = client()->Get("/ready");
    done = true;
    dripper.join();
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
}

// Cut off, whether slow in the TLS handshake or in the request head.
TEST_F(ServerTest, ClientsThatTakeTooLongForAHeadAreCutOff) {
    // With a 300 ms limit, cutOff keeps dripping every 50 ms, so steady trickling must not extend
    // the deadline. It gives up after 30 s. The lambda is generic so it serves both client kinds.
    start(0, 300ms);
    auto cutOff = [](auto& slow) {
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            slow.drip();
            std::this_thread::sleep_for(50ms);
            if (slow.closedByServer()) return true;
        }
        return false;
    };
    SlowClient handshake(server->port());
    EXPECT_TRUE(cutOff(handshake));
    SlowTlsClient head(server->port());
    // This first drip checks that the handshake succeeded before the cut-off loop starts.
    ASSERT_TRUE(head.drip());
    EXPECT_TRUE(cutOff(head));
    // A client that sends its request at once is served as ever.
    auto res = client()->Get("/ready");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

TEST_F(ServerTest, AnswersAndLogLinesForOddRequests) {
    start();
    auto c = client();
    // The JSON error body must carry the path with its bad bytes replaced and the line break
    // escaped, so the response cannot be split.
    auto notFound = c->Get("/%FF%0Aforged 200");
    ASSERT_TRUE(notFound);
    EXPECT_EQ(notFound->status, 404);
    EXPECT_EQ(notFound->body,
              "{\"error\":\"not_found\",\"error_description\":\"no such endpoint: "
              "/\xef\xbf\xbd\\nforged 200\"}");

    // A form where no service takes one is the service's to refuse.
    const std::string form =
        "--x\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f.zip\"\r\n"
        "Content-Type: application/zip\r\n\r\nPK\x03\x04\r\n--x--\r\n";
    // Both a matchmaking path and the token endpoint must answer a multipart upload with a 4xx and
    // not a server error.
    for (const char* path : {"/p/matchmaking/api/v1/Configs/c", "/v1/oauth2/token"}) {
        auto res = c->Put(path, form, "multipart/form-data; boundary=x");
        ASSERT_TRUE(res) << path;
        EXPECT_GE(res->status, 400) << path;
        EXPECT_LT(res->status, 500) << path;
    }

    // Over the body limit: 413, whether or not the service would take it.
    const std::string big(65 * 1024 * 1024, ' ');
    auto large = c->Put("/p/matchmaking/api/v1/Configs/c", big, "application/json");
    ASSERT_TRUE(large) << httplib::to_string(large.error());
    EXPECT_EQ(large->status, 413);
    EXPECT_NE(large->body.find("too_large"), std::string::npos);

    const std::string text = logText();
    // The escaped path appears on the log line with its method and status. The next check shows
    // that no raw line break comes before "forged", so a request cannot start a log line of its
    // own.
    EXPECT_NE(text.find(" GET /\xff\\x0aforged 200 404 "), std::string::npos) << text;
    EXPECT_EQ(text.find("\nforged"), std::string::npos) << text;
}

}  // namespace
}  // namespace tavrik::sandbox::http
