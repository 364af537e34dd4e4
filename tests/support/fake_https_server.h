#pragma once
// A fake service for tests: programmable answers per method and path, and a
// record of every request exactly as it arrived.  Its routes answer requests
// in this process (Serve, as FakePlatform's transport does) on every system;
// on Linux Start() also serves them over HTTPS on loopback
// (fake_https_listen.cpp).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_domain.h"

namespace tavrik::testing {

struct RecordedRequest {
    std::string method;
    std::string target;  // path and query as sent on the wire, escapes kept
    std::string path;    // `target` up to "?", escapes kept
    std::string query;   // after "?", escapes kept; empty when none
    bool hasQuery = false;
    std::vector<std::pair<std::string, std::string>> headers;  // names as httplib gives them
    std::string body;

    // First value of a header (case-insensitive name), or empty text.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
    std::size_t headerCount(const std::string& name) const;
};

struct Reply {
    int status = 200;
    std::string body;
    std::string contentType;  // sent when not empty
    std::vector<std::pair<std::string, std::string>> headers;
    // Wait this long before answering (for time-out tests; keep it short).
    std::chrono::milliseconds delay{0};
    // When set, the body goes out `trickleBytes` at a time with this pause
    // before each piece (a slow service that keeps sending).
    std::chrono::milliseconds trickle{0};
    std::size_t trickleBytes = 1;

    static Reply Json(int status, std::string body) {
        Reply r;
        r.status = status;
        r.body = std::move(body);
        r.contentType = "application/json";
        return r;
    }
    static Reply Text(int status, std::string body) {
        Reply r;
        r.status = status;
        r.body = std::move(body);
        r.contentType = "text/plain; charset=utf-8";
        return r;
    }
    static Reply Redirect(int status, std::string location) {
        Reply r;
        r.status = status;
        r.headers.emplace_back("Location", std::move(location));
        return r;
    }
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class FakeHttpsServer {
public:
    struct Options {
        int port = 0;  // 0: an ephemeral port
        std::string bindAddress = "127.0.0.1";
        std::vector<std::string> names;  // certificate names; TestCA::DefaultNames() when empty
        // How long an idle connection is kept open.  Short by default: idle
        // keep-alive connections of a client would otherwise hold Stop().
        int keepAliveSeconds = 1;
    };

    FakeHttpsServer();
    explicit FakeHttpsServer(Options options);
    ~FakeHttpsServer();
    FakeHttpsServer(const FakeHttpsServer&) = delete;
    FakeHttpsServer& operator=(const FakeHttpsServer&) = delete;

    // Binds and starts serving over HTTPS (Linux only).  False when the port
    // cannot be bound.
    bool Start();
    void Stop();
    bool running() const { return listening_ != nullptr; }

    int port() const { return port_; }
    // "https://127.0.0.1:PORT"
    std::string origin() const;
    // "https://<host>:PORT", e.g. originFor("mm-dev.tavrik.localhost").
    std::string originFor(const std::string& host) const;
    // "<host>:PORT"
    std::string hostPort(const std::string& host) const;
    // kTestDomain with the port: "tavrik.localhost:PORT", a domain setting
    // under which every host name reaches this server.
    std::string domain() const { return hostPort(kTestDomain); }

    // Routes; the one added last wins when several match.  `method` "*"
    // matches any method.  Paths are matched against the raw path (escapes
    // kept, no query).
    void On(const std::string& method, const std::string& path, Reply reply);
    void On(const std::string& method, const std::string& path, Handler handler);
    void OnPrefix(const std::string& method, const std::string& prefix, Handler handler);
    void OnRegex(const std::string& method, const std::string& pattern, Handler handler);
    // Answer for requests no route matches (404 with an empty body by default).
    void OnUnmatched(Handler handler);
    void ClearRoutes();

    // Records `req` and answers it as the routes say, in this process and
    // without the network (the server need not be started).
    Reply Serve(const RecordedRequest& req);

    // Every request received so far, in arrival order.
    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    // The requests whose raw path is `path` (any method).
    std::vector<RecordedRequest> requestsTo(const std::string& path) const;
    void ClearRequests();
    // Waits until at least `n` requests have arrived; false on time-out.
    bool WaitForRequests(std::size_t n,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    struct Route {
        std::string method;
        enum Kind { Exact, Prefix, Regex } kind;
        std::string text;
        std::regex re;
        Handler handler;
    };
    Reply dispatch(const RecordedRequest& req);

    // The server on loopback while it runs; it stops when destroyed.
    struct Listening {
        virtual ~Listening() = default;
    };
    friend class HttpsListening;

    Options options_;
    std::unique_ptr<Listening> listening_;
    int port_ = 0;

    mutable std::mutex mu_;
    mutable std::condition_variable arrived_;
    std::vector<Route> routes_;
    Handler unmatched_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace tavrik::testing
