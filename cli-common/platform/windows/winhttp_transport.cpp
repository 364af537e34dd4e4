// The WinHTTP transport: one request handle per exchange on a session of the
// transport's own, so connections, TLS sessions and (when asked for) cookies
// are shared between its requests.  Redirects, authentication and
// decompression stay off: the client does what the caller expects of them.

#include <winsock2.h>
// winsock2.h before windows.h, which would bring the old winsock.h.
#include <windows.h>
// windows.h first: winhttp.h relies on its types.
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "cli-common/platform/environment.h"
#include "cli-common/platform/windows/adapters.h"
#include "cli-common/platform/windows/connection_cut.h"
#include "cli-common/platform/windows/proxy.h"
#include "cli-common/platform/windows/response_head.h"
#include "cli-common/platform/windows/tls_roots.h"
#include "cli-common/platform/windows/wide.h"
#include "cli-common/text/arriving_bytes.h"
#include "cli-common/url/url.h"

namespace tavrik::platform {

namespace {

using windows::Narrow;
using windows::SystemMessage;
using windows::Widen;

constexpr DWORD kConnectTimeoutMs = 30000;
constexpr std::size_t kChunk = 64 * 1024;

struct Handle {
    HINTERNET h = nullptr;
    Handle() = default;
    explicit Handle(HINTERNET handle) : h(handle) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    void reset() {
        if (h) WinHttpCloseHandle(h);
        h = nullptr;
    }
};

Error lastError() {
    return Error(SystemMessage(GetLastError()));
}

// Closes the request when the whole exchange runs past its limit: a closed
// handle ends whatever call is blocked on it.
class Deadline {
public:
    Deadline(std::chrono::milliseconds limit, HINTERNET request) {
        if (limit.count() <= 0) return;
        thread_ = std::thread([this, limit, request] {
            std::unique_lock lock(mu_);
            if (done_.wait_for(lock, limit, [this] { return finished_; })) return;
            expired_ = true;
            WinHttpCloseHandle(request);
        });
    }
    // Stops the watch; true when it closed the request.
    bool finish() {
        {
            std::lock_guard lock(mu_);
            finished_ = true;
        }
        done_.notify_all();
        if (thread_.joinable()) thread_.join();
        return expired_;
    }
    ~Deadline() { finish(); }

private:
    std::mutex mu_;
    std::condition_variable done_;
    bool finished_ = false;
    bool expired_ = false;
    std::thread thread_;
};

struct Target {
    std::wstring host;
    INTERNET_PORT port = 0;
    bool secure = false;
    std::wstring pathAndQuery;
    std::string hostName;  // lower case, for the proxy choice
};

Result<Target> crack(const std::string& url) {
    const url::Parts parts = url::Split(url);
    Target t;
    t.secure = parts.scheme == "https";
    if (!t.secure && parts.scheme != "http")
        return Error("unsupported protocol scheme \"" + parts.scheme + "\"");
    t.hostName = url::Host(parts.authority);
    t.host = Widen(t.hostName);
    t.port = t.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    const std::string& a = parts.authority;
    const std::size_t close = a.rfind(']');
    const std::size_t colon = a.rfind(':');
    if (colon != std::string::npos && (close == std::string::npos || colon > close) &&
        colon + 1 < a.size())
        t.port = static_cast<INTERNET_PORT>(std::atoi(a.c_str() + colon + 1));
    if (t.hostName.find(':') != std::string::npos) t.host = L"[" + t.host + L"]";
    std::string path = parts.path.empty() ? "/" : parts.path;
    if (parts.hasQuery) path += "?" + parts.query;
    t.pathAndQuery = Widen(path);
    return t;
}

class Exchange {
public:
    Exchange(Request& req, const TransportOptions& options) : req_(req), options_(options) {}

    // Checks the server's chain against the added roots once the handshake
    // is done and before WinHTTP writes the request line: a peer that fails
    // the check has its connection cut, so that neither the headers (with
    // their credentials) nor the body reach it.
    static void CALLBACK onStatus(HINTERNET request, DWORD_PTR context, DWORD status, LPVOID,
                                  DWORD) {
        auto* x = reinterpret_cast<Exchange*>(context);
        if (status != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST || x == nullptr || !x->roots_) return;
        PCCERT_CONTEXT cert = nullptr;
        DWORD size = sizeof cert;
        const BOOL known =
            WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size);
        const DWORD why = GetLastError();
        // A proxy's CONNECT goes out before there is any TLS; the request
        // proper is announced again once the tunnel's handshake is done.
        if (!known && why == ERROR_WINHTTP_INCORRECT_HANDLE_STATE) return;
        x->checked_ = true;
        if (!known || cert == nullptr) {
            x->tlsError_ = Error(SystemMessage(why));
        } else {
            x->tlsError_ = x->roots_->Verify(cert, x->host_);
            CertFreeCertificateContext(cert);
        }
        if (x->tlsError_) windows::CutConnection(request, x->host_, x->port_);
    }

    void trustAlso(const windows::ExtraRoots* roots, const std::wstring& host, INTERNET_PORT port) {
        roots_ = roots;
        host_ = host;
        port_ = port;
    }

    Error send(HINTERNET request) {
        std::wstring headers;
        bool hasBody = false;
        std::int64_t length = bodyLength(hasBody);
        for (const auto& [name, value] : req_.headers.entries()) {
            // WinHTTP writes the length itself from the total it is given.
            if (CanonicalHeaderKey(name) == "Content-Length") continue;
            headers += Widen(name + ": " + value + "\r\n");
        }
        DWORD total = static_cast<DWORD>(length);
        if (length > 0xFFFFFFFFll) {
            headers += Widen("Content-Length: " + std::to_string(length) + "\r\n");
            total = WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH;
        }
        if (!hasBody) total = 0;
        const wchar_t* h = headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str();
        const DWORD hLen = headers.empty() ? 0 : static_cast<DWORD>(-1L);
        const bool sent = WinHttpSendRequest(request, h, hLen, WINHTTP_NO_REQUEST_DATA, 0, total,
                                             reinterpret_cast<DWORD_PTR>(this));
        // The refused peer's reason, rather than the cut connection's.
        if (tlsError_) return tlsError_;
        if (!sent) return fail();
        if (roots_ && !checked_) return Error("the server's certificate could not be checked");
        if (hasBody) {
            if (Error err = writeBody(request, length)) return err;
        }
        if (!WinHttpReceiveResponse(request, nullptr)) return fail();
        return {};
    }

    Result<Response> receive(HINTERNET request) {
        Response response;
        DWORD size = 0;
        WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                            WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
        std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
        if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF,
                                 WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                                 WINHTTP_NO_HEADER_INDEX))
            return fail();
        raw.resize(size / sizeof(wchar_t));
        windows::ReadResponseHead(Narrow(raw), response);
        if (Error err = readBody(request, response)) return err;
        return response;
    }

    // The code of the call that failed, kept before anything else can
    // overwrite it.
    DWORD failure() const { return failure_; }

    void letGoOfBody() {
        if (!watching_) return;
        watching_ = false;
        req_.watcher->ended();
    }

private:
    Error fail() {
        failure_ = GetLastError();
        return Error(SystemMessage(failure_));
    }

    std::int64_t bodyLength(bool& hasBody) const {
        if (req_.stream) {
            hasBody = true;
            return req_.stream->length;
        }
        const std::string& m = req_.method;
        hasBody = !req_.body.empty() || m == "POST" || m == "PUT" || m == "PATCH";
        return static_cast<std::int64_t>(req_.body.size());
    }

    Error writeBody(HINTERNET request, std::int64_t length) {
        std::string chunk;
        std::int64_t sent = 0;
        for (;;) {
            std::string_view piece;
            if (req_.stream) {
                chunk.resize(kChunk);
                auto got = req_.stream->read(chunk.data(), chunk.size());
                if (!got) return got.error();
                piece = std::string_view(chunk.data(), std::min(*got, chunk.size()));
            } else {
                const std::size_t at = static_cast<std::size_t>(sent);
                piece = std::string_view(req_.body).substr(at, kChunk);
            }
            if (piece.empty()) break;
            DWORD written = 0;
            if (!WinHttpWriteData(request, piece.data(), static_cast<DWORD>(piece.size()),
                                  &written))
                return fail();
            sent += static_cast<std::int64_t>(piece.size());
            if (options_.uploadProgress && length > 0) options_.uploadProgress(sent, length);
        }
        return {};
    }

    // Reserves the announced length once, so that large bodies are not
    // copied while the buffer grows, and lets a watcher follow them.
    void startBody(Response& response) {
        const std::string announced = response.headers.Get("Content-Length");
        char* end = nullptr;
        const unsigned long long length = std::strtoull(announced.c_str(), &end, 10);
        if (announced.empty() || *end != '\0' || length > (1ull << 32)) return;
        response.body.reserve(static_cast<std::size_t>(length));
        if (req_.watcher == nullptr) return;
        watching_ = true;
        arriving_.emplace(response.body.data());
        req_.watcher->started(response.status, *arriving_);
    }

    Error readBody(HINTERNET request, Response& response) {
        startBody(response);
        std::string chunk(kChunk, '\0');
        for (;;) {
            DWORD got = 0;
            if (!WinHttpReadData(request, chunk.data(), static_cast<DWORD>(chunk.size()), &got))
                return fail();
            if (got == 0) break;
            // Past the announced length the buffer would move.
            if (response.body.size() + got > response.body.capacity()) letGoOfBody();
            response.body.append(chunk.data(), got);
            if (watching_) {
                arriving_->publish(response.body.size());
                req_.watcher->arrived();
            }
        }
        return {};
    }

    Request& req_;
    const TransportOptions& options_;
    const windows::ExtraRoots* roots_ = nullptr;
    std::wstring host_;
    INTERNET_PORT port_ = 0;
    bool checked_ = false;
    Error tlsError_;
    bool watching_ = false;
    // The watched body's bytes, published as they come; kept past ended().
    std::optional<text::ArrivingBytes> arriving_;
    DWORD failure_ = 0;
};

std::optional<std::string> environment(const std::string& name) {
    static const auto env = NewSystemEnvironment();
    return env->Get(name);
}

class WinHttpTransport : public Transport {
public:
    explicit WinHttpTransport(TransportOptions options) : options_(std::move(options)) {}

    Result<Response> RoundTrip(Request& req) override {
        std::lock_guard<std::mutex> lock(mu_);
        auto url = url::Normalize(req.url);
        if (!url) return url.error();
        auto target = crack(*url);
        if (!target) return target.error();
        if (Error err = open()) return err;
        Handle connection(WinHttpConnect(session_.h, target->host.c_str(), target->port, 0));
        if (!connection.h) return lastError();
        // Only when the system refuses the root are the added roots tried,
        // so a server the system trusts is never reached without its check.
        DWORD failure = 0;
        auto result = exchange(req, *target, connection.h, nullptr, failure);
        if (result || !target->secure || !refusedRoot(failure))
            return finish(std::move(result), *url);
        auto roots = extraRoots();
        if (!roots) return roots.error();
        if (!*roots) return finish(std::move(result), *url);
        return finish(exchange(req, *target, connection.h, roots->get(), failure), *url);
    }

private:
    // The failures a root the system does not know shows as (WinHTTP
    // implementations differ in which they report).
    static bool refusedRoot(DWORD code) {
        return code == ERROR_WINHTTP_SECURE_FAILURE || code == ERROR_WINHTTP_SECURE_INVALID_CA ||
               code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR;
    }

    static Result<Response> finish(Result<Response> result, const std::string& url) {
        if (result) result->url = url;
        return result;
    }

    Error open() {
        if (session_.h) return {};
        session_.h = WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0);
        if (!session_.h) return lastError();
        return {};
    }

    // SSL_CERT_FILE's roots, read once; none when it is not set.
    Result<std::shared_ptr<const windows::ExtraRoots>> extraRoots() {
        if (!rootsRead_) {
            rootsRead_ = true;
            auto file = environment("SSL_CERT_FILE");
            if (file && !file->empty()) {
                auto loaded = windows::ExtraRoots::Load(*file);
                if (!loaded) return loaded.error();
                roots_ = *loaded;
            }
        }
        return roots_;
    }

    void configure(HINTERNET request, const Target& target, const windows::ExtraRoots* roots) {
        DWORD disable = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION;
        if (!options_.cookies) disable |= WINHTTP_DISABLE_COOKIES;
        WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
        const int silence = options_.readTimeout.count() > 0
                                ? static_cast<int>(options_.readTimeout.count() * 1000)
                                : -1;
        WinHttpSetTimeouts(request, 0, kConnectTimeoutMs, silence, silence);
        // The wait for the response's head has a limit of its own.
        DWORD head = static_cast<DWORD>(silence);
        WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head, sizeof head);
        const auto proxy = windows::ChooseProxy(target.hostName, environment);
        if (proxy.direct || !proxy.server.empty()) {
            const std::wstring server = Widen(proxy.server);
            WINHTTP_PROXY_INFO info{};
            info.dwAccessType =
                proxy.direct ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY;
            info.lpszProxy = proxy.direct ? nullptr : const_cast<wchar_t*>(server.c_str());
            WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info);
        }
        if (roots) {
            // ExtraRoots::Verify checks what is ignored here.
            DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
            if (windows::IsAddress(target.host)) flags |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
            WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
        }
    }

    Result<Response> exchange(Request& req, const Target& target, HINTERNET connection,
                              const windows::ExtraRoots* roots, DWORD& failure) {
        const std::wstring method = Widen(req.method.empty() ? "GET" : req.method);
        Handle request(WinHttpOpenRequest(connection, method.c_str(), target.pathAndQuery.c_str(),
                                          nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          target.secure ? WINHTTP_FLAG_SECURE : 0));
        if (!request.h) return lastError();
        configure(request.h, target, roots);
        Exchange x(req, options_);
        if (roots) {
            x.trustAlso(roots, target.host, target.port);
            WinHttpSetStatusCallback(request.h, &Exchange::onStatus,
                                     WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);
        }
        Deadline deadline(options_.timeout, request.h);
        Error err = x.send(request.h);
        Result<Response> result = err ? Result<Response>(err) : x.receive(request.h);
        const DWORD code = failure = x.failure();
        x.letGoOfBody();
        if (deadline.finish()) {
            request.h = nullptr;  // closed by the deadline
            return Error("Operation timed out after " + std::to_string(options_.timeout.count()) +
                         " milliseconds");
        }
        // Some implementations pass the socket's own time-out through.
        const bool silent = code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT;
        if (!result && silent && options_.readTimeout.count() > 0)
            return Error("no data received for " + std::to_string(options_.readTimeout.count()) +
                         " s");
        return result;
    }

    TransportOptions options_;
    std::mutex mu_;
    Handle session_;
    bool rootsRead_ = false;
    std::shared_ptr<const windows::ExtraRoots> roots_;
};

}  // namespace

std::shared_ptr<Transport> NewWinHttpTransport(TransportOptions options) {
    return std::make_shared<WinHttpTransport>(std::move(options));
}

}  // namespace tavrik::platform
