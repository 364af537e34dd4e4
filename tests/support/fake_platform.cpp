/*
 * Test doubles behind platform::Context. A transport turns each request into a RecordedRequest and
 * answers through FakeHttpsServer::Serve without a network. The keyring lives in memory and the
 * terminal replays scripted answers. Loopback listeners are driven by direct calls, and a browser
 * fetches the authorize URL through the transport, then calls the current listener with the
 * redirect's path and query. FakePlatform wires all of these into one shared Context. Listeners
 * and the browser guard their state with their own mutexes, because browser visits run on threads
 * of their own.
 */
#include "tests/support/fake_platform.h"

#include "cli-common/platform/keyring.h"

namespace tavrik::testing {

namespace {

// The status text is the number plus this phrase. An unknown code gets "", which leaves the number
// alone: 418 gives "418".
const char* reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 409:
            return "Conflict";
        case 413:
            return "Payload Too Large";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "";
    }
}

// "https://host:port/p?q#f" -> "/p?q"
std::string targetOf(const std::string& url) {
    auto scheme = url.find("://");
    auto start = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (start == std::string::npos) return "/";
    std::string target = url.substr(start);
    // The fragment is dropped and the query is kept.
    return target.substr(0, target.find('#'));
}

}  // namespace

// Splits path and query at the first '?', just as the HTTPS listener records a request.
Result<platform::Response> InProcessTransport::RoundTrip(platform::Request& req) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.target = targetOf(req.url);
    auto q = rec.target.find('?');
    rec.path = rec.target.substr(0, q);
    if (q != std::string::npos) {
        rec.hasQuery = true;
        rec.query = rec.target.substr(q + 1);
    }
    for (const auto& [k, v] : req.headers.entries()) rec.headers.emplace_back(k, v);
    // Framed as the real transport frames a body: by its length.
    if (req.stream && req.stream->length >= 0)
        rec.headers.emplace_back("Content-Length", std::to_string(req.stream->length));
    else if (!req.stream && (!req.body.empty() || req.method == "POST" || req.method == "PUT"))
        rec.headers.emplace_back("Content-Length", std::to_string(req.body.size()));
    // A stream is read in 64 KiB chunks until a read returns 0. A read error returns at once,
    // before Serve, so the request is never recorded.
    if (req.stream) {
        char buf[64 * 1024];
        for (;;) {
            auto n = req.stream->read(buf, sizeof buf);
            if (!n) return n.error();
            if (*n == 0) break;
            rec.body.append(buf, *n);
        }
    } else {
        rec.body = req.body;
    }
    // Serve records and dispatches the request; the reply's delay is never slept here.
    Reply reply = server_.Serve(rec);
    // A delay longer than the timeout becomes a time-out error without any waiting: a 5000 ms
    // delay against a 1000 ms timeout fails. A timeout of 0 turns this off. The request is still
    // recorded.
    if (options_.timeout.count() > 0 && reply.delay > options_.timeout)
        return Error("Operation timed out");
    platform::Response resp;
    resp.status = reply.status;
    resp.statusText = std::to_string(reply.status);
    if (*reasonPhrase(reply.status) != '\0')
        resp.statusText += std::string(" ") + reasonPhrase(reply.status);
    for (const auto& [k, v] : reply.headers) resp.headers.Add(k, v);
    // A Content-Type is sent only when there is a type or a body, the same rule the HTTPS answer
    // follows.
    if (!reply.contentType.empty() || !reply.body.empty())
        resp.headers.Set("Content-Type", reply.contentType.empty() ? "application/octet-stream"
                                                                   : reply.contentType);
    resp.body = std::move(reply.body);
    // Redirects are not followed, so the response URL is always the request URL.
    resp.url = req.url;
    return resp;
}

// ---- keyring ----

Result<std::string> MemoryKeyring::Get(const std::string& s, const std::string& a) {
    // When failure is set, every keyring call returns it. Secrets are keyed by the (service,
    // account) pair.
    if (failure) return failure;
    auto it = items.find({s, a});
    if (it == items.end()) return platform::ErrSecretNotFound;
    return it->second;
}

Error MemoryKeyring::Set(const std::string& s, const std::string& a, const std::string& secret) {
    if (failure) return failure;
    items[{s, a}] = secret;
    return {};
}

Error MemoryKeyring::Delete(const std::string& s, const std::string& a) {
    if (failure) return failure;
    // erase returns 0 when nothing was stored, which maps to ErrSecretNotFound, as in Get.
    if (items.erase({s, a}) == 0) return platform::ErrSecretNotFound;
    return {};
}

// ---- terminal ----

Result<std::string> FakeTerminal::ReadAnswer(bool hidden, std::string* readSoFar) {
    // The hidden flag is recorded even when no answers remain. An empty queue returns a wrapped
    // EOF.
    hiddenAsked.push_back(hidden);
    if (answers.empty()) return wrap("reading input", Error("EOF"));
    Answer a = std::move(answers.front());
    answers.pop_front();
    // An answer without an error returns its text. An answer with an error reports its text
    // through readSoFar as partial input and returns the error.
    if (!a.err) return a.text;
    if (readSoFar) *readSoFar = a.text;
    return a.err;
}

// ---- listeners ----

class FakeListeners::Listener : public platform::Listener {
public:
    Listener(std::string route, platform::ListenerHandler handler, std::string failure)
        : route(std::move(route)), handler(std::move(handler)), failure_(std::move(failure)) {}
    Error Wait() override {
        // A listener created with a failure returns that failure from Wait at once. Any other
        // listener blocks until Shutdown.
        if (!failure_.empty()) return Error(failure_);
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return down_; });
        return {};
    }
    void Shutdown() override {
        std::lock_guard<std::mutex> lock(mu_);
        down_ = true;
        cv_.notify_all();
    }
    bool down() {
        std::lock_guard<std::mutex> lock(mu_);
        // A failed listener counts as down, so running and Call treat it as never started.
        return down_ || !failure_.empty();
    }
    const std::string route;
    const platform::ListenerHandler handler;

private:
    std::string failure_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool down_ = false;
};

namespace {

// Lets the product own its listener while the fake keeps a handle on it.
class Handle : public platform::Listener {
public:
    // The product owns the Handle, while the fake keeps the same listener in current_. Destroying
    // the Handle shuts the listener down, so Wait returns and running() turns false.
    explicit Handle(std::shared_ptr<platform::Listener> l) : l_(std::move(l)) {}
    ~Handle() override { l_->Shutdown(); }
    Error Wait() override { return l_->Wait(); }
    void Shutdown() override { l_->Shutdown(); }

private:
    std::shared_ptr<platform::Listener> l_;
};

}  // namespace

platform::ListenerFactory FakeListeners::factory() {
    return [this](const std::string& h, int p, const std::string& r,
                  platform::ListenerHandler handler) -> std::unique_ptr<platform::Listener> {
        // Each start records host, port and route, bumps started, and replaces current_.
        // listenFailure is cleared after use, so only the next listener fails.
        std::lock_guard<std::mutex> lock(mu_);
        host = h;
        port = p;
        route = r;
        ++started;
        current_ = std::make_shared<Listener>(r, std::move(handler), listenFailure);
        listenFailure.clear();
        return std::make_unique<Handle>(current_);
    };
}

bool FakeListeners::running() {
    std::shared_ptr<Listener> l;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // The shared_ptr is copied under mu_, but down() is asked outside mu_, so the two locks
        // are never held together.
        l = current_;
    }
    return l && !l->down();
}

bool FakeListeners::Call(const std::string& path, const std::string& rawQuery,
                         platform::ListenerResponse* answer) {
    std::shared_ptr<Listener> l;
    {
        std::lock_guard<std::mutex> lock(mu_);
        l = current_;
    }
    // false stands for a refused connection: there is no listener, or it is down or failed.
    if (!l || l->down()) return false;
    if (path != l->route) {
        // A path other than the route gets a 404 without calling the handler, and still returns
        // true.
        if (answer) answer->status = 404;
        return true;
    }
    // The handler runs with no lock held.
    platform::ListenerResponse got = l->handler(rawQuery);
    if (answer) *answer = std::move(got);
    return true;
}

// ---- browser ----

BrowserVisit FakeBrowser::visit(const std::string& url) {
    BrowserVisit visit;
    InProcessTransport transport(service_);
    platform::Request authorize;
    authorize.url = url;
    // The authorize URL is fetched through a fresh InProcessTransport on the same service. Without
    // a Location header the visit ends after this step.
    auto first = transport.RoundTrip(authorize);
    if (!first) {
        visit.error = first.error().message();
        return visit;
    }
    visit.authorizeStatus = first->status;
    visit.callbackURL = first->headers.Get("Location");
    if (visit.callbackURL.empty()) return visit;
    // http://localhost:PORT/callback?query
    std::string target = targetOf(visit.callbackURL);
    auto q = target.find('?');
    platform::ListenerResponse answer;
    if (!listeners_.Call(target.substr(0, q), q == std::string::npos ? "" : target.substr(q + 1),
                         &answer)) {
        visit.error = "connection refused";
        return visit;
    }
    visit.callbackStatus = answer.status;
    visit.callbackLocation = answer.location;
    visit.callbackBody = answer.body;
    return visit;
}

platform::BrowserOpener FakeBrowser::opener() {
    // The URL is recorded and the call returns no error at once. The visit runs on a new thread,
    // so its result shows in visits() only after it finishes, which Join waits for.
    return [this](const std::string& url) {
        std::lock_guard<std::mutex> lock(mu_);
        opened_.push_back(url);
        threads_.emplace_back([this, url] {
            BrowserVisit v = visit(url);
            std::lock_guard<std::mutex> lock(mu_);
            visits_.push_back(v);
        });
        return Error();
    };
}

void FakeBrowser::Join() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Threads are swapped out under mu_ and joined outside it, because each thread takes mu_
        // to store its visit. Joining while holding mu_ would deadlock.
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
}

std::vector<std::string> FakeBrowser::opened() const {
    std::lock_guard<std::mutex> lock(mu_);
    return opened_;
}

std::vector<BrowserVisit> FakeBrowser::visits() const {
    std::lock_guard<std::mutex> lock(mu_);
    return visits_;
}

// ---- the whole platform ----

FakePlatform::FakePlatform(FakeHttpsServer& service)
    : service(service), browser(service, listeners), ctx(std::make_shared<platform::Context>()) {
    // Each transport the product asks for has its options recorded in transports and answers from
    // the shared service.
    ctx->newTransport = [this](platform::TransportOptions options) {
        transports.push_back(options);
        return std::make_shared<InProcessTransport>(this->service, std::move(options));
    };
    ctx->keyring = keyring;
    ctx->clock = clock;
    ctx->terminal = terminal;
    ctx->openBrowser = browser.opener();
    ctx->startListener = listeners.factory();
    ctx->crypto = crypto;
}

}  // namespace tavrik::testing
