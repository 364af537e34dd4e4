// The operations on the user's credentials: the token lifecycle (reuse,
// refresh and browser sign-in on the default path; the password / refresh
// grant of the legacy login endpoint), the password in the credential store
// and the binding to the configured environment.

#include "cli-common/auth/corvane/credentials.h"

#include <chrono>
#include <cstdlib>
#include <ostream>

#include "cli-common/auth/corvane/browser_login.h"
#include "cli-common/auth/corvane/id_url.h"
#include "cli-common/auth/corvane/jwt.h"
#include "cli-common/environments/environments.h"

namespace tavrik::corvane {

std::string clientID = "qvn_cli";

const std::string& identityDomain() {
    static const std::string domain = [] {
        const char* v = std::getenv("TAVRIK_IDENTITY_DOMAIN");
        return std::string(v != nullptr && *v != '\0' ? v : "corvane.orlix.io");
    }();
    return domain;
}

namespace {

constexpr auto kReuseMargin = std::chrono::seconds(300);
constexpr auto kTokenRequestTimeout = std::chrono::seconds(30);

bool legacyPathSelected() {
    const char* v = std::getenv("JWT_DISABLE");
    return v != nullptr && std::string(v) == "1";
}

}  // namespace

// ---- environment binding ----

Error Credentials::Init(const std::string& programName, const std::string& env) {
    const std::string lookup = env == "dev" ? "int" : env;
    auto built =
        environments::BuildURL("https://api%s." + identityDomain() + "/v1/core/api/login", lookup);
    if (!built) {
        url.clear();
        return wrap("generate URL for environment " + env, built.error());
    }
    url = std::move(*built);
    serviceName = programName + "-corvane-auth";
    return {};
}

Timestamp Credentials::now() const {
    return Timestamp::Now(*ctx->clock);
}

void Credentials::store(const loginResponse& r, std::int64_t seconds) {
    ctx->redactor->Add(r.AccessToken);
    ctx->redactor->Add(r.RefreshToken);
    AuthToken = r.AccessToken;
    TokenExpiration = expiryFromNow(*ctx->clock, seconds);
    RefreshToken = r.RefreshToken;
}

// ---- default path ----

Result<std::string> Credentials::JWTToken() {
    if (legacyPathSelected()) return OAuthToken();

    if (!AuthToken.empty() && now().Before(TokenExpiration.Add(-kReuseMargin))) return AuthToken;

    if (!RefreshToken.empty()) {
        if (!tryRefreshToken()) return AuthToken;
        RefreshToken.clear();
    }

    auto response = promptFromBrowser();
    if (!response) return response.error();

    auto seconds = parseExpiresIn(response->ExpiresIn);
    if (!seconds)
        return wrap("error while parsing token expiry: \n" + response->ExpiresIn, seconds.error());
    if (validationEnabled && validateToken(response->AccessToken)) return ErrJWTValidation;

    store(*response, *seconds);
    if (AuthToken.empty()) return Error("received empty bearer token");
    return AuthToken;
}

Error Credentials::tryRefreshToken() {
    auto response = refreshAuthToken();
    if (!response) {
        RefreshToken.clear();
        return wrap("error while attempting to login", response.error());
    }
    auto seconds = parseExpiresIn(response->ExpiresIn);
    if (!seconds) {
        RefreshToken.clear();
        return wrap("error while parsing token expiry", seconds.error());
    }
    if (validationEnabled && validateToken(response->AccessToken)) {
        RefreshToken.clear();
        return ErrJWTValidation;
    }
    store(*response, *seconds);
    return {};
}

Result<loginResponse> Credentials::refreshAuthToken() {
    auto endpoint = identityEndpoint(url, "/v1/oauth2/token");
    if (!endpoint) return wrap("invalid credentials url", endpoint.error());

    platform::Request req;
    req.method = "POST";
    req.url = *endpoint;
    ctx->redactor->Add(RefreshToken);
    req.body = formEncode({{"client_id", clientID},
                           {"grant_type", "refresh_token"},
                           {"refresh_token", RefreshToken}});
    req.headers.Set("User-Agent", "Orlix CLI");
    req.headers.Set("Content-Type", "application/x-www-form-urlencoded");

    platform::TransportOptions options;
    options.timeout = kTokenRequestTimeout;
    platform::Client client(ctx->newTransport(options));
    auto resp = client.Do(std::move(req));
    if (!resp) return wrap("unable to make request", resp.error());
    if (resp->status != 200)
        return Error("unexpected status when refreshing token (" + resp->statusText + ")");

    auto decoded = decodeLoginResponse(resp->body);
    if (!decoded) return wrap("error while reading response", decoded.error());
    if (decoded->AccessToken.empty()) return Error("no access token received");
    return decoded;
}

// ---- browser sign-in ----

Result<loginResponse> Credentials::promptFromBrowser() {
    auto target = BuildOrlixIDURL(url, identityDomain());
    std::string redirectTarget = target ? *target : "";

    auto server =
        setupCallbackServer(*ctx, "localhost:" + std::to_string(kCallbackPort), redirectTarget);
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
    ctx->redactor->Add(codeVerifier);
    codeChallenge = generateCodeChallenge(codeVerifier);

    const std::string redirectURI = "http://" + server->addr + kCallbackPath;
    const std::string authorizeURL = *authorize + "?" +
                                     formEncode({{"client_id", clientID},
                                                 {"code_challenge", codeChallenge},
                                                 {"code_challenge_method", "s256"},
                                                 {"redirect_uri", redirectURI},
                                                 {"response_type", "code"}});

    ctx->terminal->Out() << "You are required to login to use this service\n"
                         << "Please enter your Orlix credentials on the open browser window or "
                            "use the provided URL.\n"
                         << "URL: " << authorizeURL << "\n"
                         << std::flush;

    if (Error err = ctx->openBrowser(authorizeURL)) return err;

    std::string code = server->channel->receive();
    ctx->redactor->Add(code);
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
    platform::Client client(ctx->newTransport(options));
    auto resp = client.Do(std::move(req));
    if (!resp) return wrap("error while making request to get token", resp.error());

    if (resp->status != 200)
        return Error("error with request (Status " + std::to_string(resp->status) + "):\n" +
                     redactTokens(*ctx->redactor, resp->body));
    auto decoded = decodeLoginResponse(resp->body);
    if (!decoded)
        return wrap(
            "error while parsing token response\n" + redactTokens(*ctx->redactor, resp->body),
            decoded.error());
    if (decoded->AccessToken.empty()) return Error("no access token was received");
    return decoded;
}

Error Credentials::validateToken(const std::string& tokenString) {
    auto token = parseSigned(tokenString);
    if (!token) return token.error();
    auto key = getPublicKeyFromJWKS(token->keyID, url, ctx->newTransport);
    if (!key) return key.error();
    auto claims = verifyClaims(*token, key->get());
    if (!claims) return claims.error();
    UserName = claims->UserInfo.Email;
    return {};
}

// ---- legacy path ----

Result<std::string> Credentials::OAuthToken() {
    if (AuthToken.empty() || TokenExpiration.Before(now())) {
        if (Error err = Update()) return err;
    }
    return AuthToken;
}

Error Credentials::Update() {
    Result<loginResponseLegacy> result = loginResponseLegacy{};
    if (!RefreshToken.empty()) {
        result = login(true);
        if (!result) return wrap("get auth token", result.error());
    } else {
        // Only whether a password is stored matters here; a store failure
        // means there is none to use.
        auto password = Password();
        bool havePassword = password.ok() && !password->empty();
        if (UserName.empty() || !havePassword) {
            if (Error err = requestUserLogin()) return wrap("request login credentials", err);
        }
        result = login(false);
        if (!result) return wrap("acquire auth token", result.error());
    }
    ctx->redactor->Add(result->AccessToken);
    ctx->redactor->Add(result->RefreshToken);
    AuthToken = result->AccessToken;
    TokenExpiration = expiryFromNow(*ctx->clock, result->ExpiresIn);
    RefreshToken = result->RefreshToken;
    return {};
}

platform::Client& Credentials::legacyClient() {
    if (!legacyClient_) {
        platform::TransportOptions transport;
        transport.cookies = true;
        platform::ClientOptions options;
        options.followRedirects = false;
        options.redirectRefusal = "auto redirect is disabled";
        legacyClient_ = std::make_shared<platform::Client>(ctx->newTransport(transport), options);
    }
    return *legacyClient_;
}

Result<loginResponseLegacy> Credentials::login(bool useRefresh) {
    platform::Request req;
    req.method = "POST";
    req.url = url;
    if (useRefresh) {
        refreshGrantBody body;
        body.RefreshToken = RefreshToken;
        ctx->redactor->Add(RefreshToken);
        req.body = marshalGrant(body);
    } else {
        auto password = Password();
        if (!password) return wrap("retrieve corvane password", password.error());
        passwordGrantBody body;
        body.Username = UserName;
        body.Password = *password;
        ctx->redactor->Add(*password);
        req.body = marshalGrant(body);
    }
    req.headers.Set("Content-Type", "application/json; charset=utf-8");
    req.headers.Set("User-Agent", "tavrik");

    auto resp = legacyClient().Do(std::move(req));
    if (!resp) return resp.error();
    loginResponseLegacy out;
    if (resp->status >= 200 && resp->status <= 299 &&
        isJSONContentType(resp->headers.Get("Content-Type"))) {
        auto decoded = decodeLoginResponseLegacy(resp->body);
        if (!decoded) return decoded.error();
        out = std::move(*decoded);
    }
    if (resp->status >= 400) return Error("couldn't authenticate, check connection or credentials");
    return out;
}

// ---- credential store ----
// The password of the legacy sign-in lives in the OS credential store, never
// in the record or the configuration file.

Result<std::string> Credentials::Password() {
    return ctx->keyring->Get(serviceName, UserName);
}

Error Credentials::SetPassword(const std::string& password) {
    return ctx->keyring->Set(serviceName, UserName, password);
}

Error Credentials::ClearCredentials() {
    Error err = ctx->keyring->Delete(serviceName, UserName);
    if (err) UserName.clear();
    // The epoch as a local time: the zone's offset as it was then.
    Timestamp epoch;
    epoch.offsetSeconds = ctx->clock->LocalOffset(std::chrono::sys_seconds{});
    TokenExpiration = epoch;
    AuthToken.clear();
    RefreshToken.clear();
    return err;
}

Error Credentials::requestUserLogin() {
    platform::Terminal& terminal = *ctx->terminal;
    // A name typed with more after it on its line is kept, as typed so far,
    // even though the prompt fails.
    std::string typed;
    auto user = platform::Prompt(terminal, "Please Enter Username:", false, &typed);
    UserName = user ? *user : typed;
    if (!user) return user.error();

    auto password = platform::Prompt(terminal, "Please Enter Your Password:", true);
    if (!password) return password.error();

    if (Error err = ctx->keyring->Set(serviceName, UserName, *password))
        return wrap("Error storing password in keychain", err);
    return {};
}

}  // namespace tavrik::corvane
