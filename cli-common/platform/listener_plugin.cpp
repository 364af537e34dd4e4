// The loopback listener's HTTP server, built as a module of its own so that
// only a browser sign-in loads the server library.

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "cli-common/platform/listener_abi.h"

namespace {

struct Listener {
    httplib::Server server;
    std::thread thread;
    std::mutex mu;
    bool stopRequested = false;
    std::atomic<bool> finished{false};
    bool failed = false;
    std::string error;
};

// Binds on the caller's thread, so that the port is taken (or known to be
// taken) before anyone is told where to connect.
bool bindNow(Listener* l, const std::string& host, int port) {
    if (l->server.bind_to_port(host.c_str(), port)) return true;
    int err = errno;
    l->failed = true;
    l->error = "listen tcp " + host + ":" + std::to_string(port) +
               ": bind: " + (err != 0 ? std::strerror(err) : "cannot bind");
    l->finished = true;
    return false;
}

void serve(Listener* l, std::string host, int port) {
    {
        std::lock_guard<std::mutex> lock(l->mu);
        if (l->stopRequested) {
            l->finished = true;
            return;
        }
    }
    if (!l->server.listen_after_bind()) {
        // listen_after_bind also reports false after a requested stop.
        std::lock_guard<std::mutex> lock(l->mu);
        if (!l->stopRequested) {
            l->failed = true;
            l->error = "serving on " + host + ":" + std::to_string(port) + " failed";
        }
    }
    l->finished = true;
}

}  // namespace

extern "C" {

void* tavrik_listener_start(const char* host, int port, const char* route,
                            tavrik_listener_handler handler, void* user) {
    auto* l = new Listener();
    // Only SO_REUSEADDR: the library's default SO_REUSEPORT would let a second
    // process share the port and receive the browser's redirect.
    l->server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    httplib::Server::Handler onRoute = [handler, user](const httplib::Request& req,
                                                       httplib::Response& res) {
        auto q = req.target.find('?');
        std::string query = q == std::string::npos ? "" : req.target.substr(q + 1);
        tavrik_listener_response out{200, nullptr, nullptr, nullptr};
        handler(user, query.c_str(), &out);
        res.status = out.status;
        if (out.location != nullptr) res.set_header("Location", out.location);
        if (out.body != nullptr)
            res.set_content(out.body, out.content_type != nullptr ? out.content_type
                                                                  : "text/plain; charset=utf-8");
    };
    std::string pattern = route;
    l->server.Get(pattern, onRoute);
    l->server.Post(pattern, onRoute);
    l->server.Put(pattern, onRoute);
    l->server.Patch(pattern, onRoute);
    l->server.Delete(pattern, onRoute);
    l->server.Options(pattern, onRoute);
    errno = 0;
    if (bindNow(l, host, port)) l->thread = std::thread(serve, l, std::string(host), port);
    return l;
}

int tavrik_listener_wait(void* listener, char* error, size_t error_size) {
    auto* l = static_cast<Listener*>(listener);
    if (l->thread.joinable()) l->thread.join();
    if (!l->failed) return 0;
    if (error != nullptr && error_size > 0) {
        std::strncpy(error, l->error.c_str(), error_size - 1);
        error[error_size - 1] = '\0';
    }
    return -1;
}

void tavrik_listener_shutdown(void* listener) {
    auto* l = static_cast<Listener*>(listener);
    {
        std::lock_guard<std::mutex> lock(l->mu);
        l->stopRequested = true;
    }
    // The server can only be stopped once it runs; between bind and the
    // accept loop it does not yet, so wait for one or the other.  stop() is
    // called exactly once: a second call on a stopping server is an error in
    // the library.
    while (!l->finished) {
        if (l->server.is_running()) {
            l->server.stop();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void tavrik_listener_free(void* listener) {
    auto* l = static_cast<Listener*>(listener);
    if (l->thread.joinable()) l->thread.join();
    delete l;
}

}  // extern "C"
