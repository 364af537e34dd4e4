#pragma once
// In-process stand-ins for everything the program reaches outside itself
// through (platform::Context): a transport answered by a FakeHttpsServer's
// routes without the network, a keyring in memory, a clock that stands still,
// a scripted terminal, a listener whose callback a fake browser calls
// directly, that browser, and the cryptography of the library linked in
// (OpenSSL; CNG on Windows).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli-common/platform/context.h"
#include "tests/support/fake_crypto.h"
#include "tests/support/fake_https_server.h"
#include "tests/support/fake_identity.h"

namespace tavrik::testing {

// Sends each request to `server`'s routes in this process.  Requests are
// recorded by the server as they would arrive over the wire, a body framed
// by its length (Content-Length).
class InProcessTransport : public platform::Transport {
public:
    explicit InProcessTransport(FakeHttpsServer& server, platform::TransportOptions options = {})
        : server_(server), options_(std::move(options)) {}
    Result<platform::Response> RoundTrip(platform::Request& req) override;
    const platform::TransportOptions& options() const { return options_; }

private:
    FakeHttpsServer& server_;
    platform::TransportOptions options_;
};

class MemoryKeyring : public platform::Keyring {
public:
    Result<std::string> Get(const std::string& s, const std::string& a) override;
    Error Set(const std::string& s, const std::string& a, const std::string& secret) override;
    Error Delete(const std::string& s, const std::string& a) override;
    std::map<std::pair<std::string, std::string>, std::string> items;
    Error failure;  // returned by every call when set
};

class FakeClock : public platform::Clock {
public:
    std::chrono::system_clock::time_point Now() override { return now; }
    int LocalOffset(std::chrono::sys_seconds) override { return offsetSeconds; }
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    int offsetSeconds = 0;
};

class FakeTerminal : public platform::Terminal {
public:
    struct Answer {
        std::string text;
        Error err;  // when set, the prompt fails and `text` is what was read
    };
    std::ostream& Out() override { return out; }
    std::ostream& Err() override { return err; }
    bool InputIsTTY() override { return tty; }
    Result<std::string> ReadAnswer(bool hidden, std::string* readSoFar) override;

    std::deque<Answer> answers;  // taken in order; none left reads as EOF
    std::vector<bool> hiddenAsked;
    std::ostringstream out, err;
    bool tty = true;
};

// Listeners that never touch a socket: the handler is kept so that a fake
// browser (or a test) can call it as the listener's server thread would.
class FakeListeners {
public:
    platform::ListenerFactory factory();

    // When set, the next listener fails to listen with this reason.
    std::string listenFailure;

    // The route's handler of the listener running now, called with `rawQuery`
    // as a request to its route would be; false when none runs (or the path
    // is another route: 404).
    bool Call(const std::string& path, const std::string& rawQuery,
              platform::ListenerResponse* answer = nullptr);
    // Where the last listener was asked to listen.
    std::string host;
    int port = 0;
    std::string route;
    int started = 0;
    bool running();

private:
    class Listener;
    std::mutex mu_;
    std::condition_variable cv_;
    std::shared_ptr<Listener> current_;
};

// A browser for in-process sign-ins: each URL is visited on a thread of its
// own, as a real browser runs beside the tool; the authorize page through
// the service's routes, then the redirect to the loopback callback through
// the fake listener.
class FakeBrowser {
public:
    FakeBrowser(FakeHttpsServer& service, FakeListeners& listeners)
        : service_(service), listeners_(listeners) {}
    ~FakeBrowser() { Join(); }
    platform::BrowserOpener opener();
    void Join();
    std::vector<std::string> opened() const;
    std::vector<BrowserVisit> visits() const;

private:
    BrowserVisit visit(const std::string& url);
    FakeHttpsServer& service_;
    FakeListeners& listeners_;
    mutable std::mutex mu_;
    std::vector<std::string> opened_;
    std::vector<BrowserVisit> visits_;
    std::vector<std::thread> threads_;
};

// One whole fake platform around `service`.
struct FakePlatform {
    explicit FakePlatform(FakeHttpsServer& service);
    std::shared_ptr<const platform::Context> context() const { return ctx; }

    FakeHttpsServer& service;
    std::shared_ptr<MemoryKeyring> keyring = std::make_shared<MemoryKeyring>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeTerminal> terminal = std::make_shared<FakeTerminal>();
    std::shared_ptr<platform::Crypto> crypto = NewInProcessCrypto();
    FakeListeners listeners;
    FakeBrowser browser;
    // Options of every transport made so far.
    std::vector<platform::TransportOptions> transports;
    std::shared_ptr<platform::Context> ctx;
};

}  // namespace tavrik::testing
