#pragma once
// Pieces of the browser sign-in (authorization code with a PKCE proof key).

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "cli-common/platform/context.h"
#include "cli-common/platform/crypto.h"
#include "cli-common/platform/listener.h"
#include "cli-common/utils/error.h"

namespace tavrik::corvane {

inline constexpr int kCallbackPort = 7070;
inline constexpr const char* kCallbackPath = "/callback";
inline constexpr const char* kCallbackDoneText =
    "You can close this window and go back to the command line.";

// An unbuffered channel of text: a send waits until a receiver has taken the
// value.  Closing it releases every waiting sender and receiver.
class codeChannel {
public:
    // True once a receiver took `value`; false when the channel was closed
    // first (the value is then dropped).
    bool send(std::string value);
    // The next value, or empty text once the channel is closed.
    std::string receive();
    void close();

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool closed_ = false;
    std::optional<std::string> slot_;
    std::uint64_t offered_ = 0;
    std::uint64_t taken_ = 0;
};

// 128 random bytes in unpadded base64url (171 characters).
Result<std::string> generateCodeVerifier(platform::Crypto& crypto);
// Unpadded base64url of the verifier's SHA-256 (43 characters); an error only
// when the library cannot be used.
Result<std::string> generateCodeChallenge(platform::Crypto& crypto, const std::string& verifier);

// The first value of `key` in a raw query text, decoded; empty when absent.
std::string queryValue(const std::string& rawQuery, const std::string& key);

// The running callback listener: the code channel and the server, plus the
// server task that reports a listening failure and closes the channel.
class callbackServer {
public:
    ~callbackServer();
    std::shared_ptr<codeChannel> channel;
    std::string addr;  // "localhost:7070"
    // Closes the listener and idle connections, releases a handler still
    // waiting to hand over a code, and waits for the server task.
    void Shutdown();

private:
    friend std::unique_ptr<callbackServer> setupCallbackServer(const platform::Context& ctx,
                                                               const std::string& addr,
                                                               const std::string& redirectURL);
    std::unique_ptr<platform::Listener> listener_;
    std::thread task_;
    bool down_ = false;
};

// Starts the context's listener for `addr` (host "localhost" is served on
// the loopback interface only) with the single route /callback.  A listening
// failure is reported on the terminal's error stream.
std::unique_ptr<callbackServer> setupCallbackServer(const platform::Context& ctx,
                                                    const std::string& addr,
                                                    const std::string& redirectURL);

}  // namespace tavrik::corvane
