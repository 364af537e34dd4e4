// The loopback listener over Winsock: one accepting thread, one thread per
// connection (a handler may block while others are answered), one request
// per connection.

#include "cli-common/platform/listener.h"

#include <winsock2.h>
// winsock2.h before windows.h, which would bring the old winsock.h.
#include <windows.h>
#include <ws2tcpip.h>

#include <atomic>
#include <list>
#include <mutex>
#include <thread>

#include "cli-common/platform/windows/wide.h"

namespace tavrik::platform {

namespace {

using windows::SystemMessage;

// How often blocked calls look up to see whether serving has ended.
constexpr int kPollMs = 100;
constexpr std::size_t kMaxHead = 64 * 1024;
// How many polls an answered browser gets to close its end first.
constexpr int kPeerClosePolls = 10;

const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "";
    }
}

std::string answer(const ListenerResponse& r) {
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
    out += "Connection: close\r\n";
    out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    if (!r.body.empty())
        out += "Content-Type: " +
               (r.contentType.empty() ? std::string("text/plain; charset=utf-8") : r.contentType) +
               "\r\n";
    if (!r.location.empty()) out += "Location: " + r.location + "\r\n";
    out += "\r\n";
    return out + r.body;
}

bool winsockReady() {
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

class WinsockListener : public Listener {
public:
    WinsockListener(const std::string& host, int port, std::string route, ListenerHandler handler)
        : route_(std::move(route)), handler_(std::move(handler)) {
        // Bound on the caller's thread, so that the port is taken (or known
        // to be taken) before anyone is told where to connect.
        const std::string where = "listen tcp " + host + ":" + std::to_string(port);
        if (Error err = bind(host, port)) {
            error_ = Error::Wrap(where, err);
            return;
        }
        accepting_ = std::thread([this] { acceptLoop(); });
    }

    ~WinsockListener() override {
        Shutdown();
        (void)Wait();
    }

    Error Wait() override {
        if (accepting_.joinable()) accepting_.join();
        std::list<std::thread> connections;
        {
            std::lock_guard lock(mu_);
            connections.swap(connections_);
        }
        for (auto& t : connections) t.join();
        return error_;
    }

    void Shutdown() override { stop_ = true; }

private:
    Error bind(const std::string& host, int port) {
        if (!winsockReady()) return Error("bind: " + SystemMessage(WSAGetLastError()));
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(port);
        if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
            return Error("bind: " + SystemMessage(static_cast<unsigned long>(rc)));
        Error err;
        for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
            SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
            if (s == INVALID_SOCKET) {
                err = Error("socket: " + SystemMessage(WSAGetLastError()));
                continue;
            }
            // No other process may share the port and take the browser's
            // redirect.
            BOOL yes = TRUE;
            setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                       sizeof yes);
            if (::bind(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0 ||
                listen(s, SOMAXCONN) != 0) {
                err = Error("bind: " + SystemMessage(WSAGetLastError()));
                closesocket(s);
                continue;
            }
            socket_ = s;
            err = Error();
            break;
        }
        freeaddrinfo(found);
        return err;
    }

    // Whether `s` has something to read within one poll.
    static bool readable(SOCKET s) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval wait{0, kPollMs * 1000};
        return select(0, &set, nullptr, nullptr, &wait) > 0;
    }

    void acceptLoop() {
        while (!stop_) {
            if (!readable(socket_)) continue;
            SOCKET c = accept(socket_, nullptr, nullptr);
            if (c == INVALID_SOCKET) continue;
            std::lock_guard lock(mu_);
            connections_.emplace_back([this, c] { serve(c); });
        }
        closesocket(socket_);
    }

    // The request's head, up to the blank line; empty when the peer went
    // away or serving ended first.
    std::string readHead(SOCKET c) {
        std::string head;
        char buf[4096];
        while (!stop_ && head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHead) {
            if (!readable(c)) continue;
            const int n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) return {};
            head.append(buf, static_cast<std::size_t>(n));
        }
        return head.find("\r\n\r\n") == std::string::npos ? std::string() : head;
    }

    ListenerResponse respond(const std::string& head) {
        const std::size_t sp1 = head.find(' ');
        const std::size_t sp2 = sp1 == std::string::npos ? sp1 : head.find(' ', sp1 + 1);
        if (sp2 == std::string::npos) return {400, "", "", ""};
        const std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
        const std::size_t q = target.find('?');
        if (target.substr(0, q) != route_) return {404, "", "", ""};
        return handler_(q == std::string::npos ? "" : target.substr(q + 1));
    }

    // Waits a little for the browser to close its end first.  Whichever end
    // closes first keeps the port in TIME_WAIT; under Wine that is a host
    // socket, and the host then refuses the next sign-in's bind on it.
    static void awaitPeerClose(SOCKET c) {
        char buf[512];
        for (int polls = 0; polls < kPeerClosePolls; ++polls) {
            if (!readable(c)) continue;
            if (recv(c, buf, sizeof buf, 0) <= 0) return;
        }
    }

    void serve(SOCKET c) {
        const std::string head = readHead(c);
        if (!head.empty()) {
            const std::string out = answer(respond(head));
            for (std::size_t sent = 0; sent < out.size();) {
                const int n = send(c, out.data() + sent, static_cast<int>(out.size() - sent), 0);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            awaitPeerClose(c);
            shutdown(c, SD_SEND);
        }
        closesocket(c);
    }

    std::string route_;
    ListenerHandler handler_;
    SOCKET socket_ = INVALID_SOCKET;
    std::atomic<bool> stop_{false};
    Error error_;
    std::thread accepting_;
    std::mutex mu_;
    std::list<std::thread> connections_;
};

}  // namespace

std::unique_ptr<Listener> StartListener(const std::string& host, int port, const std::string& route,
                                        ListenerHandler handler) {
    return std::make_unique<WinsockListener>(host, port, route, std::move(handler));
}

}  // namespace tavrik::platform
