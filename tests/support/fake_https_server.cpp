/*
 * Implements the in-process half of FakeHttpsServer: a route list, the request record, and the
 * header lookups of RecordedRequest. Serve appends each request to requests_, wakes
 * WaitForRequests through arrived_, then lets dispatch pick a handler. routes_, unmatched_ and
 * requests_ all sit behind mu_, so a test thread may program routes or read the record while
 * server threads call Serve. Stop drops the Listening object, and its destructor ends any network
 * serving.
 */
#include "tests/support/fake_https_server.h"

#include <algorithm>
#include <cctype>

namespace tavrik::testing {

namespace {

// Both characters are cast to unsigned char first, because tolower on a negative char is
// undefined. The four-iterator std::equal returns false when the lengths differ, so "Host" does
// not match "Hosts".
bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

bool methodMatches(const std::string& routeMethod, const std::string& method) {
    // A route for "get" matches a request for "GET"; a route for "*" matches every method.
    return routeMethod == "*" || sameIgnoringCase(routeMethod, method);
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
    // This scans in arrival order, so with two "X-A" headers the first value is returned.
    for (const auto& [k, v] : headers)
        if (sameIgnoringCase(k, name)) return v;
    // Returns empty text when the header is absent, which looks the same as a header whose value
    // is empty.
    return "";
}

bool RecordedRequest::hasHeader(const std::string& name) const {
    return headerCount(name) > 0;
}

std::size_t RecordedRequest::headerCount(const std::string& name) const {
    std::size_t n = 0;
    // Duplicates are counted, so two Set-Cookie entries give 2; hasHeader rests on this count.
    for (const auto& h : headers)
        if (sameIgnoringCase(h.first, name)) ++n;
    return n;
}

FakeHttpsServer::FakeHttpsServer() : FakeHttpsServer(Options{}) {}

FakeHttpsServer::FakeHttpsServer(Options options) : options_(std::move(options)) {}

FakeHttpsServer::~FakeHttpsServer() {
    Stop();
}

void FakeHttpsServer::Stop() {
    // Destroying the Listening object stops the loopback server. When nothing is listening this
    // does nothing, so Stop may run again from the destructor.
    listening_.reset();
}

std::string FakeHttpsServer::origin() const {
    if (options_.bindAddress.find(':') != std::string::npos)
        return "https://[" + options_.bindAddress + "]:" + std::to_string(port_);
    return "https://" + options_.bindAddress + ":" + std::to_string(port_);
}

std::string FakeHttpsServer::originFor(const std::string& host) const {
    return "https://" + hostPort(host);
}

std::string FakeHttpsServer::hostPort(const std::string& host) const {
    return host + ":" + std::to_string(port_);
}

void FakeHttpsServer::On(const std::string& method, const std::string& path, Reply reply) {
    // The Reply is copied into the lambda, so every matching request gets the same answer.
    On(method, path, [reply](const RecordedRequest&) { return reply; });
}

void FakeHttpsServer::On(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> lock(mu_);
    routes_.push_back({method, Route::Exact, path, {}, std::move(handler)});
}

void FakeHttpsServer::OnPrefix(const std::string& method, const std::string& prefix,
                               Handler handler) {
    std::lock_guard<std::mutex> lock(mu_);
    routes_.push_back({method, Route::Prefix, prefix, {}, std::move(handler)});
}

void FakeHttpsServer::OnRegex(const std::string& method, const std::string& pattern,
                              Handler handler) {
    std::lock_guard<std::mutex> lock(mu_);
    // The pattern is compiled once, here. An invalid pattern throws std::regex_error before the
    // route is stored.
    routes_.push_back({method, Route::Regex, pattern, std::regex(pattern), std::move(handler)});
}

void FakeHttpsServer::OnUnmatched(Handler handler) {
    std::lock_guard<std::mutex> lock(mu_);
    unmatched_ = std::move(handler);
}

void FakeHttpsServer::ClearRoutes() {
    std::lock_guard<std::mutex> lock(mu_);
    routes_.clear();
    unmatched_ = nullptr;
}

Reply FakeHttpsServer::Serve(const RecordedRequest& req) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // The request is recorded before dispatch, so a handler that reads requests() sees its own
        // request.
        requests_.push_back(req);
    }
    // Waiters are notified after mu_ is released.
    arrived_.notify_all();
    return dispatch(req);
}

Reply FakeHttpsServer::dispatch(const RecordedRequest& req) {
    Handler chosen;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Routes are walked newest first so that a later route overrides an earlier one. For
        // example, after On("GET", "/a") and then OnPrefix("GET", "/"), a request for /a goes to
        // the prefix route.
        for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
            if (!methodMatches(it->method, req.method)) continue;
            bool match = false;
            switch (it->kind) {
                case Route::Exact:
                    match = req.path == it->text;
                    break;
                case Route::Prefix:
                    // rfind at position 0 tests "starts with"; an empty prefix matches every path.
                    match = req.path.rfind(it->text, 0) == 0;
                    break;
                case Route::Regex:
                    // regex_match requires the whole path to match, not only a part of it.
                    match = std::regex_match(req.path, it->re);
                    break;
            }
            if (match) {
                // The handler is copied so it can be called after mu_ is released, even if
                // ClearRoutes runs meanwhile.
                chosen = it->handler;
                break;
            }
        }
        if (!chosen) chosen = unmatched_;
    }
    // Handlers run unlocked: they may program routes or read the record.
    if (chosen) return chosen(req);
    // With no route and no unmatched handler, the answer is a 404 with no body and no content
    // type.
    Reply none;
    none.status = 404;
    return none;
}

std::vector<RecordedRequest> FakeHttpsServer::requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

std::size_t FakeHttpsServer::requestCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_.size();
}

std::vector<RecordedRequest> FakeHttpsServer::requestsTo(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<RecordedRequest> out;
    for (const auto& r : requests_)
        if (r.path == path) out.push_back(r);
    return out;
}

void FakeHttpsServer::ClearRequests() {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.clear();
}

bool FakeHttpsServer::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate is checked under mu_ before the first wait and after each wake, so requests
    // already recorded count. An n of 0 returns true at once.
    return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

}  // namespace tavrik::testing
