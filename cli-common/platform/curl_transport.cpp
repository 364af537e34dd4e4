// The libcurl transport: one exchange per request on a handle of its own,
// connections, TLS sessions and cookies shared between them.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "cli-common/platform/curl_library.h"
#include "cli-common/platform/curl_options.h"
#include "cli-common/platform/curl_read_ahead.h"
#include "cli-common/platform/http.h"
#include "cli-common/platform/memory.h"
#include "cli-common/url/url.h"

namespace tavrik::platform {

namespace {

using namespace curl;

const char* reasonPhrase(int code) {
    switch (code) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Request Entity Too Large";
        case 414:
            return "Request URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 418:
            return "I'm a teapot";
        case 422:
            return "Unprocessable Entity";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "";
    }
}

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Notices when no byte has moved for the limit.  Fed from the progress
// callback, which libcurl calls about once a second even while nothing
// moves; silence counts from the moment the request is about to go out, so
// connecting stays under the connect time-out alone.
struct SilenceWatch {
    std::chrono::seconds limit{0};
    curl_off_t headerBytes = 0;
    curl_off_t moved = -1;
    std::chrono::steady_clock::time_point since;
    bool tripped = false;

    // False when the exchange has to stop.
    bool Check(const CurlApi& api, CURL* handle, curl_off_t bodyBytes) {
        const auto now = std::chrono::steady_clock::now();
        curl_off_t pretransfer = 0;
        api.easy_getinfo(handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        const curl_off_t total = bodyBytes + headerBytes;
        if (pretransfer == 0 || total != moved) {
            moved = total;
            since = now;
            return true;
        }
        tripped = now - since >= limit;
        return !tripped;
    }
};

// A body of this length on is large: its room is faulted in ahead of it,
// by no more than the lead (a few huge pages, enough that the receiving
// thread rarely meets a page not yet in), and over TLS it is read ahead.
constexpr unsigned long long kLargeBody = 8u << 20;
constexpr std::size_t kFaultLead = 8u << 20;
static_assert(kLargeBody > kReadAheadStop);

struct Exchange {
    // Request body.
    const std::string* body = nullptr;
    std::size_t offset = 0;
    BodyStream* stream = nullptr;
    Error readError;
    // Response.
    Response response;
    bool sawStatusLine = false;
    std::string lastHeader;
    const std::function<void(std::int64_t, std::int64_t)>* progress = nullptr;
    // Silence limit (see TransportOptions::readTimeout).
    SilenceWatch silence;
    // Told of the body while it arrives, when the request asked for it.
    BodyWatcher* watcher = nullptr;
    bool watching = false;
    // The watched body's bytes, published to the watcher as they come.
    std::optional<text::ArrivingBytes> arriving;
    // For a large body: its room, faulted in ahead of its bytes.
    std::unique_ptr<FaultAhead> faultAhead;
    ReadAhead readAhead;
    // The exchange's libcurl handle.
    const CurlApi* api = nullptr;
    CURL* handle = nullptr;

    // From here on the body's room may move or be freed: whatever follows
    // it lets go first.
    void letGoOfBody() {
        faultAhead.reset();
        if (!watching) return;
        watching = false;
        watcher->ended();
    }
};

std::size_t readBody(char* buf, std::size_t size, std::size_t n, void* user) {
    auto* x = static_cast<Exchange*>(user);
    std::size_t want = size * n;
    if (x->stream) {
        auto got = x->stream->read(buf, want);
        if (!got) {
            x->readError = got.error();
            return CURL_READFUNC_ABORT;
        }
        return std::min(got.value(), want);
    }
    std::size_t left = x->body->size() - x->offset;
    std::size_t take = std::min(left, want);
    std::memcpy(buf, x->body->data() + x->offset, take);
    x->offset += take;
    return take;
}

std::size_t writeBody(char* data, std::size_t size, std::size_t n, void* user) {
    auto* x = static_cast<Exchange*>(user);
    auto& response = x->response;
    if (response.body.empty()) {
        // Large bodies (logs) would otherwise be copied over and over while
        // the buffer doubles; the announced length sizes it once.
        const std::string announced = response.headers.Get("Content-Length");
        char* end = nullptr;
        unsigned long long length = std::strtoull(announced.c_str(), &end, 10);
        if (!announced.empty() && *end == '\0' && length <= (1ull << 32)) {
            ReserveLarge(response.body, static_cast<std::size_t>(length));
            if (length >= kLargeBody && !x->faultAhead) {
                x->faultAhead = std::make_unique<FaultAhead>(response.body.data(),
                                                             response.body.capacity(), kFaultLead);
                x->readAhead.start(*x->api, x->handle, static_cast<std::size_t>(length));
            }
            if (x->watcher != nullptr && !x->watching) {
                x->watching = true;
                x->arriving.emplace(response.body.data());
                x->watcher->started(response.status, *x->arriving);
            }
        }
    }
    // Past the announced length the buffer would move.
    if (response.body.size() + size * n > response.body.capacity()) x->letGoOfBody();
    response.body.append(data, size * n);
    x->readAhead.stopNearTheEnd(response.body.size());
    if (x->faultAhead) x->faultAhead->written(response.body.size());
    if (x->watching) {
        x->arriving->publish(response.body.size());
        x->watcher->arrived();
    }
    return size * n;
}

std::size_t readHeader(char* data, std::size_t size, std::size_t n, void* user) {
    auto* x = static_cast<Exchange*>(user);
    x->silence.headerBytes += static_cast<curl_off_t>(size * n);
    std::string line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        // A new header block (after "100 Continue" or a proxy's CONNECT
        // answer) replaces the previous one.
        x->response.headers = Headers();
        x->sawStatusLine = true;
        std::string rest = line.substr(std::min(line.size(), line.find(' ')));
        rest = trim(rest);
        int code = std::atoi(rest.c_str());
        auto space = rest.find(' ');
        std::string reason = space == std::string::npos ? "" : trim(rest.substr(space + 1));
        if (reason.empty()) reason = reasonPhrase(code);
        x->response.status = code;
        x->response.statusText = std::to_string(code) + (reason.empty() ? "" : " " + reason);
        return size * n;
    }
    if (line.empty()) return size * n;
    if ((line[0] == ' ' || line[0] == '\t') && !x->response.headers.entries().empty()) {
        // Obsolete line folding: the value continues.
        auto entries = x->response.headers.entries();
        entries.back().second.append(" ").append(trim(line));
        Headers h;
        for (auto& e : entries) h.Add(e.first, e.second);
        x->response.headers = std::move(h);
        return size * n;
    }
    auto colon = line.find(':');
    if (colon == std::string::npos) return size * n;
    x->response.headers.Add(CanonicalHeaderKey(line.substr(0, colon)),
                            trim(line.substr(colon + 1)));
    return size * n;
}

int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    auto* x = static_cast<Exchange*>(user);
    if (x->progress && *x->progress && ultotal > 0) (*x->progress)(ulnow, ultotal);
    if (x->silence.limit.count() > 0 && !x->silence.Check(*x->api, x->handle, dlnow + ulnow))
        return 1;
    return 0;
}

// The request's method, body and header lines.  Returns the header list,
// which stays the handle's until the exchange is over.
curl_slist* setRequest(const CurlApi& c, CURL* h, Request& req, Exchange& x) {
    std::string method = req.method.empty() ? "GET" : req.method;
    std::int64_t length = 0;
    bool hasBody = false;
    if (req.stream) {
        x.stream = req.stream.get();
        length = req.stream->length;
        hasBody = true;
    } else {
        x.body = &req.body;
        length = static_cast<std::int64_t>(req.body.size());
        hasBody = !req.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
    }

    curl_slist* list = nullptr;
    auto add = [&](const std::string& line) { list = c.slist_append(list, line.c_str()); };
    for (const auto& [name, value] : req.headers.entries()) {
        // libcurl writes the length itself, from the body it is given.
        if (CanonicalHeaderKey(name) == "Content-Length") continue;
        add(value.empty() ? name + ";" : name + ": " + value);
    }
    // Only what the caller asked for goes on the wire: no default Accept,
    // no "Expect: 100-continue" round trip, no default form type.
    if (!req.headers.Has("Accept")) add("Accept:");
    if (!req.headers.Has("Expect")) add("Expect:");
    if (hasBody && !req.headers.Has("Content-Type")) add("Content-Type:");
    c.easy_setopt(h, CURLOPT_HTTPHEADER, list);

    if (method == "HEAD") {
        c.easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (hasBody) {
        c.easy_setopt(h, CURLOPT_POST, 1L);
        c.easy_setopt(h, CURLOPT_READFUNCTION, &readBody);
        c.easy_setopt(h, CURLOPT_READDATA, &x);
        c.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
        if (method != "POST") c.easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else {
        c.easy_setopt(h, CURLOPT_HTTPGET, 1L);
        if (method != "GET") c.easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    return list;
}

class CurlTransport : public Transport {
public:
    explicit CurlTransport(TransportOptions options) : options_(std::move(options)) {}

    ~CurlTransport() override {
        if (share_) api_->share_cleanup(share_);
    }

    Result<Response> RoundTrip(Request& req) override {
        std::lock_guard<std::mutex> lock(mu_);
        auto loaded = loadCurl();
        if (!loaded) return loaded.error();
        api_ = loaded->api;
        auto url = tavrik::url::Normalize(req.url);
        if (!url) return url.error();
        const CurlApi& c = *api_;
        // Connections, TLS sessions and cookies live in the share; each
        // request gets a fresh handle, so no option leaks into the next one.
        if (!share_) {
            share_ = c.share_init();
            if (!share_) return Error("cannot create a libcurl share");
            c.share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
            c.share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
            c.share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            if (options_.cookies) c.share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        }
        // Declared before the handle: it points at them until it is cleaned up.
        char errbuf[CURL_ERROR_SIZE] = {0};
        Exchange x;
        x.progress = &options_.uploadProgress;
        CURL* h = c.easy_init();
        if (!h) return Error("cannot create a libcurl handle");
        struct Cleanup {
            const CurlApi& c;
            CURL* h;
            ~Cleanup() { c.easy_cleanup(h); }
        } cleanup{c, h};
        x.api = &c;
        x.handle = h;
        c.easy_setopt(h, CURLOPT_SHARE, share_);
        setConnectionOptions(c, h, url.value(), options_, loaded->tls, x.readAhead, errbuf);
        curl_slist* list = setRequest(c, h, req, x);
        c.easy_setopt(h, CURLOPT_HEADERFUNCTION, &readHeader);
        c.easy_setopt(h, CURLOPT_HEADERDATA, &x);
        c.easy_setopt(h, CURLOPT_WRITEFUNCTION, &writeBody);
        c.easy_setopt(h, CURLOPT_WRITEDATA, &x);
        x.silence.limit = options_.readTimeout;
        if (options_.uploadProgress || options_.readTimeout.count() > 0) {
            c.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
            c.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
            c.easy_setopt(h, CURLOPT_XFERINFODATA, &x);
        }

        x.watcher = req.watcher;
        CURLcode rc = c.easy_perform(h);
        x.letGoOfBody();
        c.easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
        c.slist_free_all(list);
        if (rc != CURLE_OK) {
            if (x.readError) return x.readError;
            if (x.silence.tripped)
                return Error("no data received for " +
                             std::to_string(options_.readTimeout.count()) + " s");
            return Error(errbuf[0] ? std::string(errbuf) : std::string(c.easy_strerror(rc)));
        }
        long code = 0;
        c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
        x.response.status = static_cast<int>(code);
        if (x.response.statusText.empty()) {
            const char* reason = reasonPhrase(x.response.status);
            x.response.statusText =
                std::to_string(code) + (*reason ? std::string(" ") + reason : "");
        }
        x.response.url = url.value();
        return std::move(x.response);
    }

private:
    TransportOptions options_;
    std::mutex mu_;
    const CurlApi* api_ = nullptr;
    CURLSH* share_ = nullptr;
};

}  // namespace

std::shared_ptr<Transport> NewCurlTransport(TransportOptions options) {
    return std::make_shared<CurlTransport>(std::move(options));
}

}  // namespace tavrik::platform
