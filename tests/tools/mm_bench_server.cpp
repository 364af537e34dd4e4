// A fake matchmaking service for benchmarks: every GET under
// /p1/matchmaking/api/v1 answers the content of a file, match-function
// uploads are accepted, and configuration uploads are rejected with the file
// as the validation reply.  Prints "DOMAIN=<domain>" and "CA=<ca file>" once it
// serves, then runs until standard input closes.
//
// Usage: mm_bench_server <response-file>
//
// Written on OpenSSL and sockets rather than on the tests' fake service: that
// one copies a reply several times over for every request, so a benchmark of
// a large response timed the copies rather than the client.  Here each reply
// is laid out once, and the body leaves in large TLS writes straight from it.
// It speaks just enough HTTP/1.1 for the benchmark clients: requests with a
// length or chunked bodies, "Expect: 100-continue", keep-alive.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/test_ca.h"

namespace {

using tavrik::testing::kTestDomain;
using tavrik::testing::TestCA;

constexpr std::string_view kApi = "/p1/matchmaking/api/v1";

std::string head(int status, const char* reason, std::size_t length, bool json) {
    std::string h = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    if (json) h += "Content-Type: application/json\r\n";
    return h + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

// Every answer, laid out once: the GET reply is its head followed by the
// file, and the rejection reuses the file from there.
struct Replies {
    std::string get;
    std::string_view body;
    std::string rejectHead;
    std::string accepted = head(200, "OK", 2, true) + "{}";
    std::string notFound = head(404, "Not Found", 0, false);

    explicit Replies(const std::string& file) {
        get = head(200, "OK", file.size(), true);
        const std::size_t at = get.size();
        get += file;
        body = std::string_view(get).substr(at);
        rejectHead = head(400, "Bad Request", file.size(), true);
    }
};

struct Request {
    std::string method;
    std::string path;  // without the query
    bool keepAlive = true;
};

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// One TLS connection: reads requests and writes replies until the peer
// closes, asks to close, or sends what this server does not understand.
class Connection {
public:
    Connection(SSL* ssl, const Replies& replies) : ssl_(ssl), replies_(replies) {}

    void serve() {
        if (SSL_accept(ssl_) != 1) return;
        Request req;
        while (readRequest(req)) {
            if (!reply(req) || !req.keepAlive) break;
        }
        SSL_shutdown(ssl_);
    }

private:
    bool fill() {
        char chunk[64 << 10];
        const int n = SSL_read(ssl_, chunk, sizeof chunk);
        if (n <= 0) return false;
        in_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    // A line ending in CRLF, taken off the input; false at the end of input.
    bool line(std::string& out) {
        std::size_t end;
        while ((end = in_.find("\r\n")) == std::string::npos)
            if (in_.size() > (1 << 20) || !fill()) return false;
        out.assign(in_, 0, end);
        in_.erase(0, end + 2);
        return true;
    }

    bool skip(std::size_t n) {
        while (in_.size() < n) {
            n -= in_.size();
            in_.clear();
            if (!fill()) return false;
        }
        in_.erase(0, n);
        return true;
    }

    bool readRequest(Request& req) {
        std::string l;
        if (!line(l)) return false;
        std::istringstream first(l);
        std::string target, version;
        if (!(first >> req.method >> target >> version)) return false;
        req.path = target.substr(0, target.find('?'));
        req.keepAlive = version != "HTTP/1.0";
        std::size_t length = 0;
        bool chunked = false, expectContinue = false;
        while (line(l) && !l.empty()) {
            const std::size_t colon = l.find(':');
            if (colon == std::string::npos) return false;
            const std::string_view name = std::string_view(l).substr(0, colon);
            const std::size_t from = l.find_first_not_of(" \t", colon + 1);
            const std::string value = from == std::string::npos ? "" : l.substr(from);
            if (equalsNoCase(name, "Content-Length"))
                length = std::strtoull(value.c_str(), nullptr, 10);
            else if (equalsNoCase(name, "Transfer-Encoding"))
                chunked = strcasestr(value.c_str(), "chunked") != nullptr;
            else if (equalsNoCase(name, "Expect"))
                expectContinue = equalsNoCase(value, "100-continue");
            else if (equalsNoCase(name, "Connection"))
                req.keepAlive = !equalsNoCase(value, "close");
        }
        if (!l.empty()) return false;
        if (expectContinue && !write("HTTP/1.1 100 Continue\r\n\r\n")) return false;
        return chunked ? skipChunked() : skip(length);
    }

    bool skipChunked() {
        std::string l;
        for (;;) {
            if (!line(l)) return false;
            const std::size_t size = std::strtoull(l.c_str(), nullptr, 16);
            if (size == 0) break;
            if (!skip(size + 2)) return false;
        }
        // Trailers, up to the empty line.
        while (line(l))
            if (l.empty()) return true;
        return false;
    }

    bool reply(const Request& req) {
        const std::string_view path = req.path;
        const bool api = startsWith(path, kApi) && startsWith(path.substr(kApi.size()), "/");
        const std::string_view sub = api ? path.substr(kApi.size()) : std::string_view();
        if (api && equalsNoCase(req.method, "GET")) return write(replies_.get);
        if (api && equalsNoCase(req.method, "PUT") && startsWith(sub, "/functions/"))
            return write(replies_.accepted);
        if (api && equalsNoCase(req.method, "PUT") && startsWith(sub, "/Configs/"))
            return write(replies_.rejectHead) && write(replies_.body);
        return write(replies_.notFound);
    }

    // The whole of `data`: without partial writes, one SSL_write returns only
    // once every record has gone out.
    bool write(std::string_view data) {
        while (!data.empty()) {
            std::size_t written = 0;
            if (SSL_write_ex(ssl_, data.data(), data.size(), &written) != 1) return false;
            data.remove_prefix(written);
        }
        return true;
    }

    SSL* ssl_;
    const Replies& replies_;
    std::string in_;
};

SSL_CTX* newContext() {
    const auto cert = TestCA::Get().Issue();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr || SSL_CTX_use_certificate(ctx, cert.cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, cert.key.get()) != 1) {
        ERR_print_errors_fp(stderr);
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // AES-GCM has hardware support; the fastest suite first, and ours wins.
    SSL_CTX_set_ciphersuites(ctx, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384");
    SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION);
    // The clients are fresh processes: tickets would never be used.
    SSL_CTX_set_num_tickets(ctx, 0);
    return ctx;
}

int listenLoopback(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

// Open connections, so that the end of input can wake their threads.
class Connections {
public:
    void add(int fd) {
        std::lock_guard<std::mutex> lock(mu_);
        fds_.insert(fd);
    }
    void remove(int fd) {
        std::lock_guard<std::mutex> lock(mu_);
        fds_.erase(fd);
    }
    void shutdownAll() {
        std::lock_guard<std::mutex> lock(mu_);
        for (int fd : fds_) shutdown(fd, SHUT_RDWR);
    }

private:
    std::mutex mu_;
    std::set<int> fds_;
};

void acceptLoop(int listener, SSL_CTX* ctx, const Replies& replies, Connections& open,
                std::vector<std::thread>& threads) {
    for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // the listener was shut down
        }
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        open.add(fd);
        threads.emplace_back([fd, ctx, &replies, &open] {
            SSL* ssl = SSL_new(ctx);
            if (ssl != nullptr && SSL_set_fd(ssl, fd) == 1) Connection(ssl, replies).serve();
            SSL_free(ssl);
            open.remove(fd);
            close(fd);
        });
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: mm_bench_server <response-file>\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    // A client that leaves mid-reply (a reader piped into `head`) ends its
    // connection, not the server.
    std::signal(SIGPIPE, SIG_IGN);
    const Replies replies(std::string(std::istreambuf_iterator<char>(in), {}));

    SSL_CTX* ctx = newContext();
    int port = 0;
    const int listener = ctx != nullptr ? listenLoopback(port) : -1;
    if (listener < 0) {
        std::cerr << "cannot start the fake service\n";
        return 1;
    }
    Connections open;
    std::vector<std::thread> threads;
    std::thread acceptor([&] { acceptLoop(listener, ctx, replies, open, threads); });
    std::cout << "DOMAIN=" << kTestDomain << ":" << port << "\nCA=" << TestCA::Get().caFile()
              << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    shutdown(listener, SHUT_RDWR);
    acceptor.join();
    open.shutdownAll();
    for (auto& t : threads) t.join();
    close(listener);
    SSL_CTX_free(ctx);
    return 0;
}
