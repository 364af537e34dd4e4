// Pieces of the browser sign-in: the PKCE proof key, the callback query and
// the loopback listener that receives the code.

#include "cli-common/auth/corvane/browser_login.h"

#include <ostream>
#include <vector>

#include "cli-common/auth/corvane/jwt.h"
#include "cli-common/text/base64.h"
#include "cli-common/url/url.h"

namespace tavrik::corvane {

// ---- codeChannel ----

bool codeChannel::send(std::string value) {
    // A send first waits for the slot to empty, so only one value is ever offered at a time. It
    // then takes the ticket number `mine` from `offered_` and waits until `taken_` reaches that
    // ticket. Because values are taken in the order they were offered, this means a receiver has
    // taken this exact value.
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return closed_ || !slot_; });
    if (closed_) return false;
    slot_ = std::move(value);
    std::uint64_t mine = ++offered_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return closed_ || taken_ >= mine; });
    // `taken_` is checked before the slot is cleared, so a value that was received just before
    // close still counts as delivered. Otherwise the slot still holds this sender's own value, and
    // it is dropped.
    if (taken_ >= mine) return true;
    slot_.reset();
    return false;
}

std::string codeChannel::receive() {
    std::unique_lock<std::mutex> lock(mu_);
    // A value already in the slot is still handed over after close; the empty text is returned
    // only once the channel is closed and the slot is empty.
    cv_.wait(lock, [&] { return closed_ || slot_.has_value(); });
    if (!slot_) return "";
    std::string value = std::move(*slot_);
    slot_.reset();
    // One `notify_all` wakes two kinds of waiter: the sender whose ticket this was, and any later
    // sender waiting for the slot to empty.
    ++taken_;
    cv_.notify_all();
    return value;
}

// Close leaves the slot alone. A sender blocked on it wakes, sees its value was not taken, and
// clears the slot itself.
void codeChannel::close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    cv_.notify_all();
}

// ---- PKCE ----

Result<std::string> generateCodeVerifier(platform::Crypto& crypto) {
    // 128 bytes encode to ceil(128 × 4 / 3) = 171 unpadded base64url characters. A failure is
    // prefixed with "crypto/rand".
    unsigned char bytes[128];
    if (Error err = crypto.RandomBytes(bytes, sizeof bytes)) return wrap("crypto/rand", err);
    return text::EncodeBase64URL(std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes));
}

// The SHA-256 digest is 32 bytes, which gives 43 unpadded characters.
Result<std::string> generateCodeChallenge(platform::Crypto& crypto, const std::string& verifier) {
    auto digest = crypto.Sha256(verifier);
    if (!digest) return digest.error();
    return text::EncodeBase64URL(*digest);
}

std::string queryValue(const std::string& rawQuery, const std::string& key) {
    for (const auto& [k, v] : url::ParseQuery(rawQuery))
        if (k == key) return v;
    return "";
}

// ---- Callback server ----

std::unique_ptr<callbackServer> setupCallbackServer(const platform::Context& ctx,
                                                    const std::string& addr,
                                                    const std::string& redirectURL) {
    auto server = std::unique_ptr<callbackServer>(new callbackServer());
    server->addr = addr;
    server->channel = std::make_shared<codeChannel>();

    // The address is split at its last colon: "localhost:7070" gives host "localhost" and port
    // 7070.
    auto colon = addr.rfind(':');
    std::string host = addr.substr(0, colon);
    int port = std::stoi(addr.substr(colon + 1));
    // The browser comes back to "localhost"; answering on the loopback
    // address alone keeps the code away from the rest of the network.
    if (host == "localhost" || host.empty()) host = "127.0.0.1";

    // The handler and the server task each hold their own reference to the channel, so it stays
    // alive for them whatever happens to `server`.
    auto channel = server->channel;
    server->listener_ = ctx.startListener(host, port, kCallbackPath,
                                          [channel, redirectURL](const std::string& rawQuery) {
                                              // The answer is built before the code is handed
                                              // over, so a request whose send is released by close
                                              // still gets the same reply.
                                              platform::ListenerResponse answer;
                                              if (!redirectURL.empty()) {
                                                  answer.status = 308;
                                                  answer.location = redirectURL;
                                              } else {
                                                  answer.status = 200;
                                                  answer.contentType = "text/plain; charset=utf-8";
                                                  answer.body = kCallbackDoneText;
                                              }
                                              // The sign-in takes one code; a later request is
                                              // released when the listener shuts down and still
                                              // gets its answer.
                                              channel->send(queryValue(rawQuery, "code"));
                                              return answer;
                                          });

    // The task keeps a raw pointer to the listener. This holds because Shutdown joins the task
    // before it resets `listener_`.
    platform::Listener* listener = server->listener_.get();
    std::shared_ptr<platform::Terminal> terminal = ctx.terminal;
    // Closing the channel once the listener stops, including when it failed to listen, makes a
    // waiting receive return empty text instead of blocking.
    server->task_ = std::thread([listener, channel, terminal] {
        if (Error err = listener->Wait())
            terminal->Err() << "ListenAndServe(): " << err.message() << std::flush;
        channel->close();
    });
    return server;
}

// `down_` turns a second call, and the destructor after an explicit Shutdown, into no-ops. The
// channel is closed first so a handler blocked in send returns. Then the listener stops and the
// task ends, and only after the join is the listener freed.
void callbackServer::Shutdown() {
    if (down_) return;
    down_ = true;
    channel->close();
    listener_->Shutdown();
    if (task_.joinable()) task_.join();
    listener_.reset();
}

callbackServer::~callbackServer() {
    Shutdown();
}

}  // namespace tavrik::corvane
