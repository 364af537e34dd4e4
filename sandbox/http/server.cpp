#include "sandbox/http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

namespace tavrik::sandbox::http {

namespace {

// Far above the largest archive, so that a refused upload is refused by
// the service with its own answer rather than by the library.
constexpr std::size_t kMaxBody = 64 * 1024 * 1024;
constexpr int kKeepAliveSeconds = 2;
// Workers per listener at most; each connection being served holds one.
constexpr std::size_t kMaxWorkers = 256;

thread_local std::chrono::steady_clock::time_point requestStart;

bool isPseudoHeader(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

Request convert(const httplib::Request& in) {
    Request r;
    r.method = in.method;
    r.path = in.path;
    for (const auto& [k, v] : in.params) r.query.emplace(k, v);
    for (const auto& [k, v] : in.headers)
        if (!isPseudoHeader(k)) r.headers.emplace_back(k, v);
    return r;
}

// The request log is one line per request: a decoded path may hold any byte.
std::string loggable(const std::string& text) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f || c == '\\') {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void apply(const Response& from, httplib::Response& to) {
    to.status = from.status;
    for (const auto& [k, v] : from.headers) to.set_header(k, v);
    if (!from.body.empty() || !from.contentType.empty())
        to.set_content(from.body, from.contentType.empty() ? "application/octet-stream"
                                                           : from.contentType.c_str());
}

std::string utcNow() {
    auto now = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::snprintf(buf + n, sizeof buf - n, ".%03dZ", static_cast<int>(ms % 1000));
    return buf;
}

// Why `address`:`port` cannot be bound, or nothing when it can.
std::optional<std::string> probe(const std::string& address, int port) {
    bool v6 = address.find(':') != std::string::npos;
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string(std::strerror(errno));
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    int rc;
    if (v6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET6, address.c_str(), &a.sin6_addr);
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    int err = errno;
    ::close(fd);
    if (rc == 0) return std::nullopt;
    return std::string(std::strerror(err));
}

// Workers are started as connections need them, up to a limit, and then
// kept: a slow connection holds only its own worker.
class ElasticPool : public httplib::TaskQueue {
public:
    explicit ElasticPool(std::size_t max) : max_(max) {}
    ~ElasticPool() override { shutdown(); }

    void enqueue(std::function<void()> fn) override {
        std::unique_lock<std::mutex> lock(mu_);
        jobs_.push_back(std::move(fn));
        if (jobs_.size() > idle_ && threads_.size() < max_)
            threads_.emplace_back([this] { work(); });
        else
            cv_.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

private:
    void work() {
        for (;;) {
            std::unique_lock<std::mutex> lock(mu_);
            ++idle_;
            cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
            --idle_;
            if (jobs_.empty()) return;
            auto fn = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            fn();
        }
    }

    const std::size_t max_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stop_ = false;
};

}  // namespace

// Closes connections that take longer than the limit to send a request
// head.  A worker serves one connection at a time, so each worker thread
// has at most one watched connection.  The watch keeps its own descriptor
// of the socket, so that shutting one down can never hit a descriptor
// number that the library has since closed and reused.
class HeadWatch {
public:
    using Clock = std::chrono::steady_clock;

    explicit HeadWatch(std::chrono::milliseconds limit)
        : limit_(limit), thread_([this] { run(); }) {}
    ~HeadWatch() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
        for (auto& [id, e] : entries_) ::close(e.fd);
    }

    // A connection's TLS handshake starts on this thread.
    void arm(int fd) {
        int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        std::lock_guard<std::mutex> lock(mu_);
        drop(std::this_thread::get_id());
        if (own < 0) return;
        entries_[std::this_thread::get_id()] = {own, Clock::now() + limit_, true, false};
        cv_.notify_all();
    }
    // The head of this thread's request has arrived.
    void disarm() {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = entries_.find(std::this_thread::get_id());
        if (it != entries_.end()) it->second.armed = it->second.idle = false;
    }
    // The answer went out: the next head may follow after a keep-alive wait.
    void rearm() {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = entries_.find(std::this_thread::get_id());
        if (it == entries_.end()) return;
        it->second.armed = it->second.idle = true;
        it->second.deadline = Clock::now() + std::chrono::seconds(kKeepAliveSeconds) + limit_;
        cv_.notify_all();
    }
    // Ends the connections that wait for a head, so that a stop need not
    // wait for clients that send nothing.
    void closeWaiting() {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto& [id, e] : entries_)
            if (e.armed) ::shutdown(e.fd, SHUT_RDWR);
    }

private:
    struct Entry {
        int fd = -1;
        Clock::time_point deadline;
        bool armed = false;
        bool idle = false;  // between two requests
    };

    void drop(std::thread::id id) {
        auto it = entries_.find(id);
        if (it == entries_.end()) return;
        ::close(it->second.fd);
        entries_.erase(it);
    }

    void run() {
        std::unique_lock<std::mutex> lock(mu_);
        while (!stop_) {
            auto next = Clock::now() + std::chrono::seconds(1);
            for (auto it = entries_.begin(); it != entries_.end();) {
                auto& e = it->second;
                if (e.armed && e.deadline <= Clock::now()) {
                    ::shutdown(e.fd, SHUT_RDWR);
                    ::close(e.fd);
                    it = entries_.erase(it);
                    continue;
                }
                if (e.armed) next = std::min(next, e.deadline);
                ++it;
            }
            cv_.wait_until(lock, next);
        }
    }

    const std::chrono::milliseconds limit_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::thread::id, Entry> entries_;
    bool stop_ = false;
    std::thread thread_;
};

namespace {

void onTlsState(const SSL* ssl, int where, int) {
    if ((where & SSL_CB_HANDSHAKE_START) == 0) return;
    auto* watch = static_cast<HeadWatch*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    if (watch) watch->arm(SSL_get_fd(ssl));
}

}  // namespace

Server::Server(const tls::Material& material, identity::IdentityService& identity,
               matchmaking::MatchmakingService& matchmaking, std::FILE* log)
    : material_(material), identity_(identity), matchmaking_(matchmaking), log_(log) {}

Server::~Server() {
    Stop();
}

std::unique_ptr<httplib::SSLServer> Server::makeServer() {
    if (!watch_) watch_ = std::make_unique<HeadWatch>(headLimit_);
    auto srv =
        std::make_unique<httplib::SSLServer>(material_.serverCert.get(), material_.serverKey.get());
    if (SSL_CTX* ctx = srv->ssl_context()) {
        SSL_CTX_set_app_data(ctx, watch_.get());
        SSL_CTX_set_info_callback(ctx, onTlsState);
    }
    // A restart must not wait for the last run's connections to leave
    // TIME-WAIT.  Not SO_REUSEPORT: a second serve must not share the port.
    srv->set_socket_options([](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    srv->new_task_queue = [] { return new ElasticPool(kMaxWorkers); };
    srv->set_keep_alive_timeout(kKeepAliveSeconds);
    // Headers and body go out in separate writes; without this the body
    // waits for the client's delayed acknowledgement (40 ms a request).
    srv->set_tcp_nodelay(true);
    srv->set_payload_max_length(kMaxBody);
    HeadWatch* watch = watch_.get();
    srv->set_pre_routing_handler([watch](const httplib::Request&, httplib::Response&) {
        watch->disarm();
        requestStart = std::chrono::steady_clock::now();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    srv->set_logger([this, watch](const httplib::Request& req, const httplib::Response& res) {
        watch->rearm();
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                              requestStart)
                        .count();
        std::fprintf(log_, "%s %s %s %d %.1fms\n", utcNow().c_str(), req.method.c_str(),
                     loggable(req.path).c_str(), res.status, ms);
        std::fflush(log_);
    });

    auto dispatch = [this](const Request& req, httplib::Response& res) {
        // The readiness check for scripts: answered once the sandbox serves.
        if (req.path == "/ready" && req.method == "GET")
            return apply(Response::Text(200, "ready\n"), res);
        if (auto r = identity_.Handle(req)) return apply(*r, res);
        if (auto r = matchmaking_.Handle(req)) return apply(*r, res);
        apply(Response::Error(404, "not_found", "no such endpoint: " + req.path), res);
    };
    auto tooLarge = [] {
        return Response::Error(413, "too_large",
                               "the body is over " + std::to_string(kMaxBody >> 20) + " MiB");
    };
    auto plain = [dispatch](const httplib::Request& in, httplib::Response& res) {
        Request req = convert(in);
        req.body = in.body;
        dispatch(req, res);
    };
    // Bodies are read here, into their one copy; an archive goes to the
    // store as it arrives instead of being held whole in memory.
    auto withBody = [this, dispatch, tooLarge](const httplib::Request& in, httplib::Response& res,
                                               const httplib::ContentReader& reader) {
        Request req = convert(in);
        if (!matchmaking::MatchmakingService::IsUpload(req)) {
            // One allocation of the announced size instead of doublings,
            // which would briefly hold the body one and a half times.
            const std::string length = in.get_header_value("Content-Length");
            if (!length.empty() && length.size() < 12 &&
                length.find_first_not_of("0123456789") == std::string::npos &&
                std::stoull(length) <= kMaxBody)
                req.body.reserve(static_cast<std::size_t>(std::stoull(length)));
            // The library reads a multipart body only through the form's
            // callbacks (a bare receiver would throw); no service takes a
            // form here, so the parts are read and dropped.
            bool whole = in.is_multipart_form_data()
                             ? reader([](const httplib::MultipartFormData&) { return true; },
                                      [](const char*, std::size_t) { return true; })
                             : reader([&](const char* data, std::size_t n) {
                                   req.body.append(data, n);
                                   return true;
                               });
            if (!whole) {
                if (res.status == 413) return apply(tooLarge(), res);
                return apply(Response::Error(400, "invalid_request", "the body ended early"), res);
            }
            return dispatch(req, res);
        }
        Response refusal;
        auto upload = matchmaking_.StartUpload(req, refusal);
        if (!upload) return apply(refusal, res);
        bool whole = reader(
            [&](const httplib::MultipartFormData& part) {
                upload->BeginPart(part.name, part.filename, part.content_type);
                return true;
            },
            [&](const char* data, std::size_t n) { return upload->Data(data, n); });
        // A body cut off half-way must not become a stored (truncated) archive.
        if (whole) return apply(upload->Finish(), res);
        const bool over = res.status == 413;
        Response cancelled = upload->Cancel();
        apply(over ? tooLarge() : cancelled, res);
    };
    // Any path, a decoded line feed included (which "." does not match).
    const std::string any = R"([\s\S]*)";
    srv->Get(any, plain);
    srv->Delete(any, plain);
    srv->Post(any, withBody);
    srv->Patch(any, withBody);
    srv->Put(any, withBody);
    return srv;
}

Error Server::listenOn(int port) {
    std::vector<std::string> wanted = {"127.0.0.1"};
    // ::1 where the machine has IPv6 at all (containers often have not).
    if (!probe("::1", 0)) wanted.push_back("::1");
    for (const auto& address : wanted) {
        std::optional<std::string> why;
        if (port != 0) why = probe(address, port);
        auto srv = makeServer();
        if (!why && srv->is_valid()) {
            if (port == 0) {
                port = srv->bind_to_any_port(address);
                if (port <= 0) port = 0;
            } else if (!srv->bind_to_port(address, port)) {
                why = probe(address, port);
                if (!why) why = "cannot bind";
            }
        }
        if (why || !srv->is_valid() || port == 0) {
            servers_.clear();
            addresses_.clear();
            return Error("cannot listen on " + address + " port " + std::to_string(port) +
                         (why ? ": " + *why : std::string()));
        }
        servers_.push_back(std::move(srv));
        addresses_.push_back(address);
    }
    port_ = port;
    return {};
}

Error Server::Listen(int port) {
    if (port != 0) return listenOn(port);
    // The port the system picks on 127.0.0.1 may be taken on ::1.
    Error last;
    for (int attempt = 0; attempt < 20; ++attempt) {
        last = listenOn(0);
        if (!last) return {};
    }
    return last;
}

void Server::Start() {
    for (auto& srv : servers_) {
        httplib::SSLServer* s = srv.get();
        threads_.emplace_back([s] { s->listen_after_bind(); });
        // stop() does nothing until the accept loop runs.
        while (!s->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void Server::Stop() {
    for (auto& srv : servers_) srv->stop();
    // Idle keep-alive connections and clients that send nothing would hold
    // the stop until their time runs out.
    if (watch_) watch_->closeWaiting();
    for (auto& t : threads_) t.join();
    threads_.clear();
}

}  // namespace tavrik::sandbox::http
