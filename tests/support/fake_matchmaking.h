#pragma once
// A stand-in for the matchmaking service: an HTTPS server on loopback that
// answers under /<project>/matchmaking/api/v1 what a test programs.

#include <string>
#include <vector>

#include "tests/support/fake_https_server.h"

namespace tavrik::testing {

class FakeMatchmaking {
public:
    explicit FakeMatchmaking(std::string project = "p1", FakeHttpsServer::Options options = {});

    bool Start() { return server_.Start(); }
    void Stop() { server_.Stop(); }
    FakeHttpsServer& server() { return server_; }
    const std::string& project() const { return project_; }

    // "/<project>/matchmaking/api/v1"
    std::string apiPath() const { return "/" + project_ + "/matchmaking/api/v1"; }
    // The API base URL at `host` (any name the test CA covers, e.g.
    // "mm-dev.tavrik.localhost"): "https://<host>:PORT/<project>/matchmaking/api/v1".
    std::string baseURL(const std::string& host = "127.0.0.1") const {
        return server_.originFor(host) + apiPath();
    }
    // Domain setting under which every host name reaches this server.
    std::string domain() const { return server_.domain(); }

    // Routes below the API path: On("GET", "/Configs/cfg1", reply) answers
    // GET /<project>/matchmaking/api/v1/Configs/cfg1.  `subpath` is raw
    // (escapes as they are expected on the wire).
    void On(const std::string& method, const std::string& subpath, Reply reply) {
        server_.On(method, apiPath() + subpath, std::move(reply));
    }
    void On(const std::string& method, const std::string& subpath, Handler handler) {
        server_.On(method, apiPath() + subpath, std::move(handler));
    }
    void OnPrefix(const std::string& method, const std::string& subpathPrefix, Handler handler) {
        server_.OnPrefix(method, apiPath() + subpathPrefix, std::move(handler));
    }

    // Every request received (any path), in arrival order.
    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    std::size_t requestCount() const { return server_.requestCount(); }

private:
    std::string project_;
    FakeHttpsServer server_;
};

}  // namespace tavrik::testing
