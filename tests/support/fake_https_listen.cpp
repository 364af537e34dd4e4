// FakeHttpsServer over HTTPS on loopback, signed by the test CA: the part of
// the fake services that needs the HTTP server library and OpenSSL, so Linux
// only.  The routes and the record are fake_https_server.cpp's.
#include <httplib.h>
#include <strings.h>

#include <algorithm>
#include <thread>

#include "tests/support/fake_https_server.h"
#include "tests/support/test_ca.h"

namespace tavrik::testing {

namespace {

// httplib adds the peer and local addresses to the header map; they were
// never on the wire.
bool isPseudoHeader(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

// httplib parses multipart bodies into parts (and refuses ones it cannot
// parse) instead of handing over the bytes; tests need the bytes as sent.
// The pre-routing hook hides the type from the library for the duration of
// the request and the handler, on the same worker thread, restores it.
thread_local std::string hiddenMultipartType;
constexpr const char* kHiddenType = "application/x-tavrik-hidden-multipart";

RecordedRequest record(const httplib::Request& in) {
    RecordedRequest rec;
    rec.method = in.method;
    rec.target = in.target;
    auto q = in.target.find('?');
    rec.path = in.target.substr(0, q);
    if (q != std::string::npos) {
        rec.hasQuery = true;
        rec.query = in.target.substr(q + 1);
    }
    for (const auto& [k, v] : in.headers) {
        if (isPseudoHeader(k)) continue;
        bool hidden = v == kHiddenType && strcasecmp(k.c_str(), "Content-Type") == 0;
        rec.headers.emplace_back(k, hidden ? hiddenMultipartType : v);
    }
    rec.body = in.body;
    return rec;
}

void answer(const Reply& reply, httplib::Response& out) {
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    out.status = reply.status;
    for (const auto& [k, v] : reply.headers) out.set_header(k, v);
    if (reply.trickle.count() > 0) {
        out.set_content_provider(
            reply.body.size(),
            reply.contentType.empty() ? "application/octet-stream" : reply.contentType,
            [reply](size_t offset, size_t length, httplib::DataSink& sink) {
                std::this_thread::sleep_for(reply.trickle);
                sink.write(reply.body.data() + offset, std::min(length, reply.trickleBytes));
                return true;
            });
    } else if (!reply.contentType.empty() || !reply.body.empty())
        out.set_content(reply.body, reply.contentType.empty() ? "application/octet-stream"
                                                              : reply.contentType.c_str());
}

}  // namespace

class HttpsListening : public FakeHttpsServer::Listening {
public:
    explicit HttpsListening(const std::vector<std::string>& names)
        : cert(TestCA::Get().Issue(names)),
          server(std::make_unique<httplib::SSLServer>(cert.cert.get(), cert.key.get())) {}
    ~HttpsListening() override {
        if (!thread.joinable()) return;
        server->stop();
        thread.join();
    }

    ServerCert cert;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
};

bool FakeHttpsServer::Start() {
    if (running()) return true;
    auto listening = std::make_unique<HttpsListening>(options_.names);
    auto& srv = *listening->server;
    srv.set_keep_alive_timeout(options_.keepAliveSeconds);
    auto handle = [this](const httplib::Request& in, httplib::Response& out) {
        answer(Serve(record(in)), out);
    };
    srv.set_pre_routing_handler([](const httplib::Request& in, httplib::Response&) {
        hiddenMultipartType.clear();
        // The request object is the server's own, not a constant.
        auto& req = const_cast<httplib::Request&>(in);
        auto it = req.headers.find("Content-Type");
        if (it != req.headers.end() && it->second.rfind("multipart/", 0) == 0) {
            hiddenMultipartType = it->second;
            it->second = kHiddenType;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    srv.Get(".*", handle);
    srv.Post(".*", handle);
    srv.Put(".*", handle);
    srv.Patch(".*", handle);
    srv.Delete(".*", handle);
    srv.Options(".*", handle);

    if (options_.port == 0) {
        port_ = srv.bind_to_any_port(options_.bindAddress);
        if (port_ <= 0) return false;
    } else {
        if (!srv.bind_to_port(options_.bindAddress, options_.port)) return false;
        port_ = options_.port;
    }
    listening->thread = std::thread([&srv] { srv.listen_after_bind(); });
    // httplib's stop() does nothing until the accept loop runs; a Stop()
    // right after Start() would otherwise leave the thread serving forever.
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    listening_ = std::move(listening);
    return true;
}

}  // namespace tavrik::testing
