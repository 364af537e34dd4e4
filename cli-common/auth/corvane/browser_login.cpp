// Browser sign-in: the authorization-code flow with a PKCE proof key, the
// code received on a loopback listener.

#include "cli-common/auth/corvane/browser_login.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <vector>

#include "cli-common/auth/corvane/credentials.h"
#include "cli-common/auth/corvane/jwt.h"
#include "cli-common/auth/corvane/token.h"
#include "cli-common/platform/browser.h"
#include "cli-common/platform/http.h"
#include "cli-common/platform/system_transport.h"
#include "cli-common/utils/utils.h"

namespace tavrik::corvane {

namespace {

constexpr auto kTokenRequestTimeout = std::chrono::seconds(30);
int portInUse = kCallbackPort;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Form-value unescaping; false on a malformed escape.
bool queryUnescape(const std::string& in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            if (i + 2 >= in.size()) return false;
            int hi = hexDigit(in[i + 1]), lo = hexDigit(in[i + 2]);
            if (hi < 0 || lo < 0) return false;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += c;
        }
    }
    return true;
}

}  // namespace

int callbackPort() {
    return portInUse;
}
void setCallbackPortForTesting(int port) {
    portInUse = port;
}

// ---- codeChannel ----

bool codeChannel::send(std::string value) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return closed_ || !slot_; });
    if (closed_) return false;
    slot_ = std::move(value);
    std::uint64_t mine = ++offered_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return closed_ || taken_ >= mine; });
    if (taken_ >= mine) return true;
    slot_.reset();
    return false;
}

std::string codeChannel::receive() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return closed_ || slot_.has_value(); });
    if (!slot_) return "";
    std::string value = std::move(*slot_);
    slot_.reset();
    ++taken_;
    cv_.notify_all();
    return value;
}

void codeChannel::close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    cv_.notify_all();
}

// ---- PKCE ----

Result<std::string> generateCodeVerifier() {
    unsigned char bytes[128];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        char why[256];
        ERR_error_string_n(ERR_get_error(), why, sizeof why);
        return Error(std::string("crypto/rand: ") + why);
    }
    return base64URLEncode(std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes));
}

std::string generateCodeChallenge(const std::string& verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest, &size, EVP_sha256(), nullptr);
    return base64URLEncode(std::string_view(reinterpret_cast<char*>(digest), size));
}

std::string queryValue(const std::string& rawQuery, const std::string& key) {
    size_t start = 0;
    while (start <= rawQuery.size()) {
        size_t amp = rawQuery.find('&', start);
        std::string pair = rawQuery.substr(start, amp == std::string::npos ? amp : amp - start);
        start = amp == std::string::npos ? rawQuery.size() + 1 : amp + 1;
        // Pairs with ";" are refused as ambiguous, as current HTTP servers do.
        if (pair.empty() || pair.find(';') != std::string::npos) continue;
        auto eq = pair.find('=');
        std::string k, v;
        if (!queryUnescape(pair.substr(0, eq), k)) continue;
        if (!queryUnescape(eq == std::string::npos ? "" : pair.substr(eq + 1), v)) continue;
        if (k == key) return v;
    }
    return "";
}

// ---- Callback server ----

std::unique_ptr<callbackServer> setupCallbackServer(const std::string& addr,
                                                    const std::string& redirectURL) {
    auto server = std::unique_ptr<callbackServer>(new callbackServer());
    server->addr = addr;
    server->channel = std::make_shared<codeChannel>();

    auto colon = addr.rfind(':');
    std::string host = addr.substr(0, colon);
    int port = std::stoi(addr.substr(colon + 1));
    // The browser comes back to "localhost"; answering on the loopback
    // address alone keeps the code away from the rest of the network.
    if (host == "localhost" || host.empty()) host = "127.0.0.1";

    auto channel = server->channel;
    server->listener_ = platform::StartListener(
        host, port, kCallbackPath, [channel, redirectURL](const std::string& rawQuery) {
            platform::ListenerResponse answer;
            if (!redirectURL.empty()) {
                answer.status = 308;
                answer.location = redirectURL;
            } else {
                answer.status = 200;
                answer.contentType = "text/plain; charset=utf-8";
                answer.body = kCallbackDoneText;
            }
            // The sign-in takes one code; a later request is released when
            // the listener shuts down and still gets its answer.
            channel->send(queryValue(rawQuery, "code"));
            return answer;
        });

    platform::Listener* listener = server->listener_.get();
    server->task_ = std::thread([listener, channel] {
        if (Error err = listener->Wait()) {
            std::fprintf(stderr, "ListenAndServe(): %s", err.message().c_str());
            std::fflush(stderr);
        }
        channel->close();
    });
    return server;
}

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

void defaultOpenBrowserFunc(const std::string& openURL) {
    (void)platform::OpenURL(openURL);
}

// ---- Sign-in ----

Result<loginResponse> Credentials::promptFromBrowser() {
    auto target = utils::BuildOrlixIDURL(url);
    std::string redirectTarget = target ? *target : "";

    auto server =
        setupCallbackServer("localhost:" + std::to_string(callbackPort()), redirectTarget);
    // Every way out of here shuts the listener down (the server's
    // destructor); nothing else bounds the wait for the browser.

    auto authorize = identityEndpoint(url, "/v1/oauth2/authorize");
    if (!authorize) return authorize.error();

    auto verifier = generateCodeVerifier();
    if (!verifier) {
        codeVerifier.clear();
        return verifier.error();
    }
    codeVerifier = *verifier;
    codeChallenge = generateCodeChallenge(codeVerifier);

    const std::string redirectURI = "http://" + server->addr + kCallbackPath;
    const std::string authorizeURL = *authorize + "?" +
                                     formEncode({{"client_id", clientID},
                                                 {"code_challenge", codeChallenge},
                                                 {"code_challenge_method", "s256"},
                                                 {"redirect_uri", redirectURI},
                                                 {"response_type", "code"}});

    std::cout << "You are required to login to use this service\n"
              << "Please enter your Orlix credentials on the open browser window or use the "
                 "provided URL.\n"
              << "URL: " << authorizeURL << "\n"
              << std::flush;

    if (openBrowserFunc) {
        if (Error err = openBrowserFunc(authorizeURL)) return err;
    } else {
        defaultOpenBrowserFunc(authorizeURL);
    }

    std::string code = server->channel->receive();
    if (code.empty()) return Error("received empty authorization code");
    return exchangeAuthCodeForJWT(code, server->addr);
}

Result<loginResponse> Credentials::exchangeAuthCodeForJWT(const std::string& authCode,
                                                          const std::string& callbackServerAddr) {
    auto endpoint = identityEndpoint(url, "/v1/oauth2/token", /*keepQuery=*/true);
    if (!endpoint) return endpoint.error();

    platform::Request req;
    req.method = "POST";
    req.url = *endpoint;
    req.body = formEncode({{"code", authCode},
                           {"grant_type", "authorization_code"},
                           {"client_id", clientID},
                           {"code_verifier", codeVerifier},
                           {"redirect_uri", "http://" + callbackServerAddr + kCallbackPath}});
    req.headers.Set("Content-Type", "application/x-www-form-urlencoded");

    platform::TransportOptions options;
    options.timeout = kTokenRequestTimeout;
    platform::Client client(platform::NewSystemTransport(options));
    auto resp = client.Do(std::move(req));
    if (!resp) return wrap("error while making request to get token", resp.error());

    if (resp->status != 200)
        return Error("error with request (Status " + std::to_string(resp->status) + "):\n" +
                     redactTokens(resp->body));
    auto decoded = decodeLoginResponse(resp->body);
    if (!decoded)
        return wrap("error while parsing token response\n" + redactTokens(resp->body),
                    decoded.error());
    if (decoded->AccessToken.empty()) return Error("no access token was received");
    return decoded;
}

}  // namespace tavrik::corvane
