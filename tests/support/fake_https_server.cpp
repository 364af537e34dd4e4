#include "tests/support/fake_https_server.h"

#include <httplib.h>
#include <strings.h>

#include <algorithm>

namespace tavrik::testing {

namespace {

bool methodMatches(const std::string& routeMethod, const std::string& method) {
    return routeMethod == "*" || strcasecmp(routeMethod.c_str(), method.c_str()) == 0;
}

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

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return "";
}

bool RecordedRequest::hasHeader(const std::string& name) const {
    return headerCount(name) > 0;
}

std::size_t RecordedRequest::headerCount(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) ++n;
    return n;
}

FakeHttpsServer::FakeHttpsServer() : FakeHttpsServer(Options{}) {}

FakeHttpsServer::FakeHttpsServer(Options options) : options_(std::move(options)) {}

FakeHttpsServer::~FakeHttpsServer() {
    Stop();
}

bool FakeHttpsServer::Start() {
    if (running()) return true;
    cert_ = TestCA::Get().Issue(options_.names);
    server_ = std::make_unique<httplib::SSLServer>(cert_.cert.get(), cert_.key.get());
    auto& srv = *server_;
    srv.set_keep_alive_timeout(options_.keepAliveSeconds);
    auto handle = [this](const httplib::Request& in, httplib::Response& out) {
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
        Reply reply = Serve(rec);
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
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // httplib's stop() does nothing until the accept loop runs; a Stop()
    // right after Start() would otherwise leave the thread serving forever.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void FakeHttpsServer::Stop() {
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
}

std::string FakeHttpsServer::origin() const {
    if (options_.bindAddress.find(':') != std::string::npos)
        return "https://[" + options_.bindAddress + "]:" + std::to_string(port_);
    return "https://" + options_.bindAddress + ":" + std::to_string(port_);
}

std::string FakeHttpsServer::originFor(const std::string& host) const {
    return "https://" + hostPort(host);
}

std::string FakeHttpsServer::hostPort(const std::string& host) const {
    return host + ":" + std::to_string(port_);
}

void FakeHttpsServer::On(const std::string& method, const std::string& path, Reply reply) {
    On(method, path, [reply](const RecordedRequest&) { return reply; });
}

void FakeHttpsServer::On(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> lock(mu_);
    routes_.push_back({method, Route::Exact, path, {}, std::move(handler)});
}

void FakeHttpsServer::OnPrefix(const std::string& method, const std::string& prefix,
                               Handler handler) {
    std::lock_guard<std::mutex> lock(mu_);
    routes_.push_back({method, Route::Prefix, prefix, {}, std::move(handler)});
}

void FakeHttpsServer::OnRegex(const std::string& method, const std::string& pattern,
                              Handler handler) {
    std::lock_guard<std::mutex> lock(mu_);
    routes_.push_back({method, Route::Regex, pattern, std::regex(pattern), std::move(handler)});
}

void FakeHttpsServer::OnUnmatched(Handler handler) {
    std::lock_guard<std::mutex> lock(mu_);
    unmatched_ = std::move(handler);
}

void FakeHttpsServer::ClearRoutes() {
    std::lock_guard<std::mutex> lock(mu_);
    routes_.clear();
    unmatched_ = nullptr;
}

Reply FakeHttpsServer::Serve(const RecordedRequest& req) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(req);
    }
    arrived_.notify_all();
    return dispatch(req);
}

Reply FakeHttpsServer::dispatch(const RecordedRequest& req) {
    Handler chosen;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
            if (!methodMatches(it->method, req.method)) continue;
            bool match = false;
            switch (it->kind) {
                case Route::Exact:
                    match = req.path == it->text;
                    break;
                case Route::Prefix:
                    match = req.path.rfind(it->text, 0) == 0;
                    break;
                case Route::Regex:
                    match = std::regex_match(req.path, it->re);
                    break;
            }
            if (match) {
                chosen = it->handler;
                break;
            }
        }
        if (!chosen) chosen = unmatched_;
    }
    // Handlers run unlocked: they may program routes or read the record.
    if (chosen) return chosen(req);
    Reply none;
    none.status = 404;
    return none;
}

std::vector<RecordedRequest> FakeHttpsServer::requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

std::size_t FakeHttpsServer::requestCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_.size();
}

std::vector<RecordedRequest> FakeHttpsServer::requestsTo(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<RecordedRequest> out;
    for (const auto& r : requests_)
        if (r.path == path) out.push_back(r);
    return out;
}

void FakeHttpsServer::ClearRequests() {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.clear();
}

bool FakeHttpsServer::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mu_);
    return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

}  // namespace tavrik::testing
