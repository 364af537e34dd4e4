#pragma once
// The HTTPS front of the sandbox: one listener on 127.0.0.1 and one on ::1
// (when the machine has IPv6), both serving the identity and matchmaking
// services, one log line per request (method, path, status, time; never a
// query, a header or a body, so no secret reaches the log).  A client must
// send a whole request head within a time limit, and workers are added as
// connections need them, so slow clients cannot hold up the others.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli-common/utils/error.h"
#include "sandbox/identity/identity.h"
#include "sandbox/matchmaking/matchmaking.h"
#include "sandbox/tls/material.h"

namespace httplib {
class SSLServer;
}

namespace tavrik::sandbox::http {

class HeadWatch;

// Longest time a connection may take to send one request head (from the
// TLS handshake, or from the end of the previous answer).
inline constexpr int kHeadSeconds = 10;

class Server {
public:
    Server(const tls::Material& material, identity::IdentityService& identity,
           matchmaking::MatchmakingService& matchmaking, std::FILE* log);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds `port` on the loopback addresses (0: a free port, the same on
    // each); an error names the address that could not be bound and why.
    // Nothing listens after a failure.
    [[nodiscard]] Error Listen(int port);
    // The port bound by Listen.
    int port() const { return port_; }
    // The addresses bound by Listen.
    const std::vector<std::string>& addresses() const { return addresses_; }
    // The head time limit, for tests; call before Listen.
    void SetHeadLimit(std::chrono::milliseconds limit) { headLimit_ = limit; }
    // Serves on background threads until Stop.
    void Start();
    // Finishes the requests in progress and stops listening.
    void Stop();

private:
    std::unique_ptr<httplib::SSLServer> makeServer();
    Error listenOn(int port);

    const tls::Material& material_;
    identity::IdentityService& identity_;
    matchmaking::MatchmakingService& matchmaking_;
    std::FILE* log_;
    std::vector<std::unique_ptr<httplib::SSLServer>> servers_;
    std::vector<std::string> addresses_;
    std::vector<std::thread> threads_;
    std::unique_ptr<HeadWatch> watch_;
    int port_ = 0;
    std::chrono::milliseconds headLimit_{kHeadSeconds * 1000};
};

}  // namespace tavrik::sandbox::http
