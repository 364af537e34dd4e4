#include "sandbox/http/server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace tavrik::sandbox::http {

namespace {

// Far above the largest archive, so that a refused upload is refused by
// the service with its own answer rather than by the library.
constexpr std::size_t kMaxBody = 64 * 1024 * 1024;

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

}  // namespace

Server::Server(const tls::Material& material, identity::IdentityService& identity,
               matchmaking::MatchmakingService& matchmaking, std::FILE* log)
    : material_(material), identity_(identity), matchmaking_(matchmaking), log_(log) {}

Server::~Server() {
    Stop();
}

std::unique_ptr<httplib::SSLServer> Server::makeServer() {
    auto srv =
        std::make_unique<httplib::SSLServer>(material_.serverCert.get(), material_.serverKey.get());
    srv->set_keep_alive_timeout(2);
    // Headers and body go out in separate writes; without this the body
    // waits for the client's delayed acknowledgement (40 ms a request).
    srv->set_tcp_nodelay(true);
    srv->set_payload_max_length(kMaxBody);
    srv->set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        requestStart = std::chrono::steady_clock::now();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    srv->set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                              requestStart)
                        .count();
        std::fprintf(log_, "%s %s %s %d %.1fms\n", utcNow().c_str(), req.method.c_str(),
                     req.path.c_str(), res.status, ms);
        std::fflush(log_);
    });

    auto dispatch = [this](const Request& req, httplib::Response& res) {
        if (auto r = identity_.Handle(req)) return apply(*r, res);
        if (auto r = matchmaking_.Handle(req)) return apply(*r, res);
        apply(Response::Error(404, "not_found", "no such endpoint: " + req.path), res);
    };
    auto plain = [dispatch](const httplib::Request& in, httplib::Response& res) {
        Request req = convert(in);
        req.body = in.body;
        dispatch(req, res);
    };
    // Bodies of PUT requests are read here, so that an archive goes to the
    // store as it arrives instead of being held whole in memory.
    auto put = [this, dispatch](const httplib::Request& in, httplib::Response& res,
                                const httplib::ContentReader& reader) {
        Request req = convert(in);
        if (!matchmaking::MatchmakingService::IsUpload(req)) {
            bool whole = reader([&](const char* data, std::size_t n) {
                req.body.append(data, n);
                return true;
            });
            if (!whole)
                return apply(Response::Error(400, "invalid_request", "the body ended early"), res);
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
        apply(whole ? upload->Finish() : upload->Cancel(), res);
    };
    srv->Get(".*", plain);
    srv->Post(".*", plain);
    srv->Delete(".*", plain);
    srv->Patch(".*", plain);
    srv->Put(".*", put);
    return srv;
}

Error Server::Listen(int port) {
    std::vector<std::string> wanted = {"127.0.0.1"};
    // ::1 where the machine has IPv6 at all (containers often have not).
    if (!probe("::1", 0)) wanted.push_back("::1");
    for (const auto& address : wanted) {
        if (auto why = probe(address, port)) {
            servers_.clear();
            addresses_.clear();
            return Error("cannot listen on " + address + " port " + std::to_string(port) + ": " +
                         *why);
        }
        auto srv = makeServer();
        if (!srv->is_valid() || !srv->bind_to_port(address, port)) {
            servers_.clear();
            addresses_.clear();
            return Error("cannot listen on " + address + " port " + std::to_string(port));
        }
        servers_.push_back(std::move(srv));
        addresses_.push_back(address);
    }
    return {};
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
    for (auto& t : threads_) t.join();
    threads_.clear();
}

}  // namespace tavrik::sandbox::http
