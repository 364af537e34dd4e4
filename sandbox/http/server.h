#pragma once
// The HTTPS front of the sandbox: one listener on 127.0.0.1 and one on ::1
// (when the machine has IPv6), both serving the identity and matchmaking
// services, one log line per request (method, path, status, time; never a
// query, a header or a body, so no secret reaches the log).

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

class Server {
public:
    Server(const tls::Material& material, identity::IdentityService& identity,
           matchmaking::MatchmakingService& matchmaking, std::FILE* log);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds `port` on the loopback addresses; an error names the address
    // that could not be bound and why.  Nothing listens after a failure.
    [[nodiscard]] Error Listen(int port);
    // The addresses bound by Listen.
    const std::vector<std::string>& addresses() const { return addresses_; }
    // Serves on background threads until Stop.
    void Start();
    // Finishes the requests in progress and stops listening.
    void Stop();

private:
    std::unique_ptr<httplib::SSLServer> makeServer();

    const tls::Material& material_;
    identity::IdentityService& identity_;
    matchmaking::MatchmakingService& matchmaking_;
    std::FILE* log_;
    std::vector<std::unique_ptr<httplib::SSLServer>> servers_;
    std::vector<std::string> addresses_;
    std::vector<std::thread> threads_;
};

}  // namespace tavrik::sandbox::http
