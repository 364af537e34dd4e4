#pragma once
// A short-lived HTTP listener for one route, served by a module loaded on
// first use (libtavrik-listener.so beside the executable, or in
// <exe dir>/../lib/tavrik/).

#include <functional>
#include <memory>
#include <string>

#include "cli-common/utils/error.h"

namespace tavrik::platform {

struct ListenerResponse {
    int status = 200;
    std::string location;     // Location header when not empty
    std::string contentType;  // defaults to plain text when a body is given
    std::string body;
};

// Runs on a server thread for each request on the route, with the raw query
// text.  It may block; its answer is sent when it returns.
using ListenerHandler = std::function<ListenerResponse(const std::string& rawQuery)>;

class Listener {
public:
    virtual ~Listener() = default;
    // Blocks until serving ends: no error after Shutdown, else why it could
    // not listen (e.g. "listen tcp 127.0.0.1:7070: bind: Address already in use").
    virtual Error Wait() = 0;
    // Stops accepting and closes idle connections.  Handlers that are still
    // blocked must be released by the caller, or Wait does not return.
    virtual void Shutdown() = 0;
};

// Binds host:port, then serves `route` (exact path, any method) in the
// background; other paths get 404.  Never fails here: a module that cannot
// be loaded, like a port that cannot be bound, shows through Wait.
std::unique_ptr<Listener> StartListener(const std::string& host, int port, const std::string& route,
                                        ListenerHandler handler);

}  // namespace tavrik::platform
