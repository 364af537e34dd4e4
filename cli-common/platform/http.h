#pragma once
// HTTP client abstraction.  A Transport sends exactly one request and returns
// one response (no redirects).  Client adds what callers expect of an HTTP
// client on top: the redirect loop (every hop passes through the transport, so
// an authorizing transport sees each one), and transport failures worded as
//   <Method> "<url>": <reason>
// with only the method's first letter in upper case.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli-common/text/arriving_bytes.h"
#include "cli-common/utils/error.h"

namespace tavrik::platform {

// Header list in insertion order; names compare case-insensitively.
class Headers {
public:
    using Entry = std::pair<std::string, std::string>;
    // Replaces every value of `name` with one value.
    void Set(const std::string& name, const std::string& value);
    void Add(const std::string& name, const std::string& value);
    void Del(const std::string& name);
    // First value of `name`, or empty text.
    std::string Get(const std::string& name) const;
    bool Has(const std::string& name) const;
    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
};

// "content-type" -> "Content-Type": first letter and each letter after a
// hyphen in upper case, the rest in lower case.
std::string CanonicalHeaderKey(const std::string& name);

// A request body that is produced while it is sent (for large uploads).
// `read` fills up to `n` bytes into `buf` and returns how many it wrote
// (0 at the end), or an error.
struct BodyStream {
    std::int64_t length = 0;
    std::function<Result<std::size_t>(char* buf, std::size_t n)> read;
    // Rewinds the stream so that it can be sent again (redirects with 307/308).
    std::function<Error()> rewind;
};

// Follows a response body while it arrives, so that work on it can begin
// before the last byte.  The transport calls it on the thread that receives,
// for each body of the exchange in turn (redirects and retries included).
// Only a body whose length was announced is followed: it is received into
// memory sized once, so the bytes stay where they are.  A transport that
// cannot follow a body never calls it.
class BodyWatcher {
public:
    virtual ~BodyWatcher() = default;
    // A body with this status arrives into `body`, which the transport
    // publishes to as bytes come; it outlives the call to ended().
    virtual void started(int status, const text::ArrivingBytes& body) = 0;
    // More of the body was published.
    virtual void arrived() {}
    // No more of the body is published; once this returns, its memory may
    // move or be freed, so the watcher must be done with it.
    virtual void ended() = 0;
};

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;                    // used when `stream` is empty
    std::shared_ptr<BodyStream> stream;  // optional streamed body
    BodyWatcher* watcher = nullptr;      // optional; outlives the exchange
    // Set by Client: how many redirects led to this request (0 for the
    // request the caller made).  Each hop is a fresh Request whose headers
    // were copied from the caller's, so a transport may add or drop headers
    // per hop without affecting the next one.
    int redirects = 0;
};

struct Response {
    int status = 0;
    std::string statusText;  // e.g. "401 Unauthorized"
    Headers headers;
    std::string body;  // read whole
    std::string url;   // the URL that produced this response
};

// Options for one transport.  Requests sent through one transport share its
// connections, TLS sessions and (when enabled) cookies.
struct TransportOptions {
    // Overall limit for the whole exchange including reading the body;
    // zero means none.
    std::chrono::milliseconds timeout{0};
    // Fails the exchange when, once connected, no byte has moved in either
    // direction for this long; zero means never.  A slow transfer that keeps
    // moving is not cut.
    std::chrono::seconds readTimeout{0};
    // Called with (bytes sent, bytes to send) while a request body goes out.
    std::function<void(std::int64_t, std::int64_t)> uploadProgress;
    // Keep cookies set by responses in memory for the life of the transport
    // and send them back on later requests to the same site.
    bool cookies = false;
};

class Transport {
public:
    virtual ~Transport() = default;
    // Sends `req` once.  A failure to connect, negotiate TLS or read is an
    // error holding only the reason (Client adds method and URL).
    virtual Result<Response> RoundTrip(Request& req) = 0;
};

// The real transport (libcurl, loaded on first use).  System roots unless
// SSL_CERT_FILE / SSL_CERT_DIR are set; proxies from the environment.
std::shared_ptr<Transport> NewCurlTransport(TransportOptions options = {});

struct ClientOptions {
    bool followRedirects = true;
    int maxRedirects = 10;
    // Text of the error when a redirect arrives and followRedirects is off;
    // empty means "return the redirect response as it is".
    std::string redirectRefusal;
    // Fail instead of following a redirect from https to plain http.
    bool refuseDowngrade = false;
};

// Text of the error when refuseDowngrade stops a redirect (after method and URL).
inline constexpr const char* kDowngradeRefusal = "refusing redirect from https to http";

class Client {
public:
    explicit Client(std::shared_ptr<Transport> transport, ClientOptions options = {});
    // Sends `req` following redirects as configured.  Errors read
    //   Get "https://host/path": <reason>
    Result<Response> Do(Request req);

    Transport& transport() { return *transport_; }

private:
    std::shared_ptr<Transport> transport_;
    ClientOptions options_;
};

// "GET" -> "Get"
std::string MethodWord(const std::string& method);

}  // namespace tavrik::platform
