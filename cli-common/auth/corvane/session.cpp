// The operations of a run's session with the identity service: the token
// lifecycle, the password in the credential store and token validation.
// Runs that share the configuration file decide on a new token one at a
// time (TokenStore::HoldForSignIn), so that a refresh token, which the
// service accepts once, is spent by one of them and the others take the
// result.

#include "cli-common/auth/corvane/session.h"

#include <chrono>
#include <ostream>

#include "cli-common/auth/corvane/browser_login.h"
#include "cli-common/auth/corvane/id_url.h"
#include "cli-common/auth/corvane/jwt.h"
#include "cli-common/url/url.h"

namespace tavrik::corvane {

namespace {

// A token counts as reusable only until five minutes before its expiry, e.g. expiry 12:00:00 is
// reused up to, but not at, 11:55:00.
constexpr auto kReuseMargin = std::chrono::seconds(300);
// Applies to each token endpoint POST made through postTokenForm.
constexpr auto kTokenRequestTimeout = std::chrono::seconds(30);

}  // namespace

// store may be null; then holding, adopting and persisting are all skipped and the session works
// on its own record only.
Session::Session(std::shared_ptr<const platform::Context> ctx, const settings::Settings& settings,
                 std::shared_ptr<Credentials> record, TokenStore* store)
    : record(std::move(record)),
      ctx(std::move(ctx)),
      identityDomain(settings.identityDomain),
      legacySignIn(settings.legacySignIn),
      store_(store) {}

// ---- environment binding ----

Error Session::Bind(const std::string& programName, const std::string& env) {
    serviceName = CredentialServiceName(programName);
    auto built = IdentityLoginURL(identityDomain, env);
    if (!built) {
        // On failure the URL is cleared, so later identityEndpoint calls fail rather than use a
        // URL from an earlier environment.
        url.clear();
        return built.error();
    }
    url = std::move(*built);
    return {};
}

Timestamp Session::now() const {
    return Timestamp::Now(*ctx->clock);
}

bool Session::reusable() const {
    // An empty token is never reusable, whatever its expiration.
    return !record->AuthToken.empty() && now().Before(record->TokenExpiration.Add(-kReuseMargin));
}

void Session::store(const loginResponse& r, std::int64_t seconds) {
    // Tokens are registered with the redactor before they land in the record, so later output that
    // contains them is masked.
    ctx->redactor->Add(r.AccessToken);
    ctx->redactor->Add(r.RefreshToken);
    record->AuthToken = r.AccessToken;
    record->TokenExpiration = expiryFromNow(*ctx->clock, seconds);
    record->RefreshToken = r.RefreshToken;
}

// ---- runs that share the stored credentials ----

void Session::adoptStored() {
    if (!store_) return;
    // A record written by another run replaces this run's record wholesale, refresh token
    // included.
    if (auto stored = store_->StoredByOthers()) {
        ctx->redactor->Add(stored->AuthToken);
        ctx->redactor->Add(stored->RefreshToken);
        *record = std::move(*stored);
    }
}

void Session::persist() {
    if (store_) store_->StoreNow(*record);
}

void Session::dropRefreshToken() {
    // Persisting right away records in the store that the refresh token is spent, so a waiting run
    // does not retry it.
    record->RefreshToken.clear();
    persist();
}

// ---- default path ----

Result<std::string> Session::JWTToken() {
    // The legacy flag routes every call to the password/refresh flow in OAuthToken instead.
    if (legacySignIn) return OAuthToken();
    // Fast path with no hold: a fresh token needs no coordination with other runs.
    if (reusable()) return record->AuthToken;

    // Another run may be fetching a token right now: wait for it, and take
    // its result rather than spend a refresh token it has already spent.
    auto hold = store_ ? store_->HoldForSignIn() : nullptr;
    adoptStored();
    // Re-checked after adopting, because the run that held the store before may have just stored a
    // fresh token.
    if (reusable()) return record->AuthToken;

    if (!record->RefreshToken.empty()) {
        // tryRefreshToken returns an Error, so a false result here means the refresh succeeded and
        // the new record is persisted and returned.
        if (!tryRefreshToken()) {
            persist();
            return record->AuthToken;
        }
        // A failed refresh drops the refresh token and falls through to browser sign-in.
        dropRefreshToken();
    }
    return signInWithBrowser();
}

Result<std::string> Session::signInWithBrowser() {
    auto response = promptFromBrowser();
    if (!response) return response.error();

    auto seconds = parseExpiresIn(response->ExpiresIn);
    if (!seconds)
        return wrap("error while parsing token expiry: \n" + response->ExpiresIn, seconds.error());
    // validateToken also returns an Error; on failure the record stays as it was and
    // ErrJWTValidation is returned.
    if (validationEnabled && validateToken(response->AccessToken)) return ErrJWTValidation;

    store(*response, *seconds);
    persist();
    // This check comes after store and persist, so an empty token is already recorded when the
    // error is returned.
    if (record->AuthToken.empty()) return Error("received empty bearer token");
    return record->AuthToken;
}

Error Session::tryRefreshToken() {
    auto response = refreshAuthToken();
    if (!response) return wrap("error while attempting to login", response.error());
    auto seconds = parseExpiresIn(response->ExpiresIn);
    if (!seconds) return wrap("error while parsing token expiry", seconds.error());
    if (validationEnabled && validateToken(response->AccessToken)) return ErrJWTValidation;
    store(*response, *seconds);
    return {};
}

// A new client is built for each call, with the 30-second timeout and no authorizing transport, so
// the token request carries no bearer.
Result<platform::Response> Session::postTokenForm(platform::Request req) {
    req.method = "POST";
    req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
    platform::TransportOptions options;
    options.timeout = kTokenRequestTimeout;
    platform::Client client(ctx->newTransport(options));
    return client.Do(std::move(req));
}

Result<loginResponse> Session::refreshAuthToken() {
    auto endpoint = identityEndpoint(url, "/v1/oauth2/token");
    if (!endpoint) return wrap("invalid credentials url", endpoint.error());

    platform::Request req;
    req.url = *endpoint;
    // Registered before the token is put in the body, so a logged request body is masked.
    ctx->redactor->Add(record->RefreshToken);
    req.body = url::FormEncode({{"client_id", kClientID},
                                {"grant_type", "refresh_token"},
                                {"refresh_token", record->RefreshToken}});
    req.headers.Set("User-Agent", "Orlix CLI");
    auto resp = postTokenForm(std::move(req));
    if (!resp) return wrap("unable to make request", resp.error());
    // Any status other than 200, including other 2xx codes, is a failure, reported by status text
    // only.
    if (resp->status != 200)
        return Error("unexpected status when refreshing token (" + resp->statusText + ")");

    auto decoded = decodeLoginResponse(resp->body);
    if (!decoded) return wrap("error while reading response", decoded.error());
    if (decoded->AccessToken.empty()) return Error("no access token received");
    return decoded;
}

// ---- browser sign-in ----

Result<loginResponse> Session::promptFromBrowser() {
    auto target = BuildOrlixIDURL(url, identityDomain);
    // A failure building the post-sign-in target is not fatal; the callback server just gets an
    // empty redirect target.
    std::string redirectTarget = target ? *target : "";

    auto server =
        setupCallbackServer(*ctx, "localhost:" + std::to_string(kCallbackPort), redirectTarget);
    // Every way out of here shuts the listener down (the server's
    // destructor); nothing else bounds the wait for the browser.

    auto authorize = identityEndpoint(url, "/v1/oauth2/authorize");
    if (!authorize) return authorize.error();

    // Without a working crypto library the sign-in stops here, before the
    // user is sent to the browser.
    auto verifier = generateCodeVerifier(*ctx->crypto);
    if (!verifier) {
        codeVerifier.clear();
        return verifier.error();
    }
    // The verifier is kept in a member because exchangeAuthCodeForJWT must send the same value
    // later.
    codeVerifier = *verifier;
    ctx->redactor->Add(codeVerifier);
    auto challenge = generateCodeChallenge(*ctx->crypto, codeVerifier);
    if (!challenge) return challenge.error();
    codeChallenge = *challenge;

    // The redirect URI is built from the address the server actually bound; exchangeAuthCodeForJWT
    // rebuilds the identical string from server->addr, and the two must match.
    const std::string redirectURI = "http://" + server->addr + kCallbackPath;
    const std::string authorizeURL = *authorize + "?" +
                                     url::FormEncode({{"client_id", kClientID},
                                                      {"code_challenge", codeChallenge},
                                                      {"code_challenge_method", "s256"},
                                                      {"redirect_uri", redirectURI},
                                                      {"response_type", "code"}});

    ctx->terminal->Out() << "You are required to login to use this service\n"
                         << "Please enter your Orlix credentials on the open browser window or "
                            "use the provided URL.\n"
                         << "URL: " << authorizeURL << "\n"
                         << std::flush;

    // If the browser cannot be opened, sign-in fails, even though the URL has already been
    // printed.
    if (Error err = ctx->openBrowser(authorizeURL)) return err;

    // Blocks until the callback server delivers a code; an empty code is treated as failure below.
    std::string code = server->channel->receive();
    ctx->redactor->Add(code);
    if (code.empty()) return Error("received empty authorization code");
    return exchangeAuthCodeForJWT(code, server->addr);
}

Result<loginResponse> Session::exchangeAuthCodeForJWT(const std::string& authCode,
                                                      const std::string& callbackServerAddr) {
    // Unlike the refresh request, this endpoint keeps the query part of the login URL.
    auto endpoint = identityEndpoint(url, "/v1/oauth2/token", /*keepQuery=*/true);
    if (!endpoint) return endpoint.error();

    platform::Request req;
    req.url = *endpoint;
    req.body = url::FormEncode({{"code", authCode},
                                {"grant_type", "authorization_code"},
                                {"client_id", kClientID},
                                {"code_verifier", codeVerifier},
                                {"redirect_uri", "http://" + callbackServerAddr + kCallbackPath}});
    auto resp = postTokenForm(std::move(req));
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

Error Session::validateToken(const std::string& tokenString) {
    auto token = parseSigned(tokenString);
    if (!token) return token.error();
    auto key = getPublicKeyFromJWKS(*ctx, token->keyID, url);
    if (!key) return key.error();
    auto claims = verifyClaims(*ctx->crypto, *token, **key);
    if (!claims) return claims.error();
    // Besides checking the token, a successful validation sets the record's user name from the
    // email claim.
    record->UserName = claims->UserInfo.Email;
    return {};
}

// ---- legacy path ----

Result<std::string> Session::OAuthToken() {
    auto due = [this] {
        // Unlike reusable(), the legacy path uses no margin: a token is renewed only once its
        // expiration is already in the past.
        return record->AuthToken.empty() || record->TokenExpiration.Before(now());
    };
    if (!due()) return record->AuthToken;
    auto hold = store_ ? store_->HoldForSignIn() : nullptr;
    adoptStored();
    // Re-checked after adopting, so a token another run stored meanwhile is used instead of
    // logging in again.
    if (due()) {
        if (Error err = Update()) return err;
        persist();
    }
    return record->AuthToken;
}

Error Session::Update() {
    // Initialised with a value so both branches can assign a Result into it.
    Result<loginResponseLegacy> result = loginResponseLegacy{};
    if (!record->RefreshToken.empty()) {
        result = login(true);
        if (!result) return wrap("get auth token", result.error());
    } else {
        // Only whether a password is stored matters here; a store failure
        // means there is none to use.
        auto password = Password();
        // A failed lookup and an empty stored password are treated the same: there is no password.
        bool havePassword = password.ok() && !password->empty();
        // Prompting stores the new password in the keyring, which login(false) then reads back.
        if (record->UserName.empty() || !havePassword) {
            if (Error err = requestUserLogin()) return wrap("request login credentials", err);
        }
        result = login(false);
        if (!result) return wrap("acquire auth token", result.error());
    }
    ctx->redactor->Add(result->AccessToken);
    ctx->redactor->Add(result->RefreshToken);
    record->AuthToken = result->AccessToken;
    // ExpiresIn is used as a number of seconds here, without the string parsing of the default
    // path.
    record->TokenExpiration = expiryFromNow(*ctx->clock, result->ExpiresIn);
    record->RefreshToken = result->RefreshToken;
    return {};
}

platform::Client& Session::legacyClient() {
    // Created once per session and then reused, so the cookies it collects persist across legacy
    // logins.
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

Result<loginResponseLegacy> Session::login(bool useRefresh) {
    platform::Request req;
    req.method = "POST";
    req.url = url;
    if (useRefresh) {
        refreshGrantBody body;
        ctx->redactor->Add(record->RefreshToken);
        body.RefreshToken = record->RefreshToken;
        req.body = marshalGrant(body);
    } else {
        auto password = Password();
        if (!password) return wrap("retrieve corvane password", password.error());
        passwordGrantBody body;
        body.Username = record->UserName;
        ctx->redactor->Add(*password);
        body.Password = *password;
        req.body = marshalGrant(body);
    }
    req.headers.Set("Content-Type", "application/json; charset=utf-8");
    req.headers.Set("User-Agent", "tavrik");

    auto resp = legacyClient().Do(std::move(req));
    if (!resp) return resp.error();
    loginResponseLegacy out;
    // Only a 2xx response with a JSON content type is decoded; any other status below 400, such as
    // a 302, returns a default loginResponseLegacy without error.
    if (resp->status >= 200 && resp->status <= 299 &&
        isJSONContentType(resp->headers.Get("Content-Type"))) {
        auto decoded = decodeLoginResponseLegacy(resp->body);
        if (!decoded) return decoded.error();
        out = std::move(*decoded);
    }
    // Any 4xx or 5xx becomes the same generic error, whether or not a body was sent.
    if (resp->status >= 400) return Error("couldn't authenticate, check connection or credentials");
    return out;
}

// ---- credential store ----
// The password of the legacy sign-in lives in the OS credential store, never
// in the record or the configuration file.

Result<std::string> Session::Password() {
    return ctx->keyring->Get(serviceName, record->UserName);
}

Error Session::SetPassword(const std::string& password) {
    return ctx->keyring->Set(serviceName, record->UserName, password);
}

Error Session::ClearCredentials() {
    Error err = ctx->keyring->Delete(serviceName, record->UserName);
    // The user name is cleared only when the delete fails; on success it is kept.
    if (err) record->UserName.clear();
    // The epoch as a local time: the zone's offset as it was then.
    Timestamp epoch;
    // sys_seconds{} is the epoch, so the expiration becomes the epoch carrying the local zone's
    // offset at that instant.
    epoch.offsetSeconds = ctx->clock->LocalOffset(std::chrono::sys_seconds{});
    record->TokenExpiration = epoch;
    record->AuthToken.clear();
    record->RefreshToken.clear();
    return err;
}

Error Session::requestUserLogin() {
    platform::Terminal& terminal = *ctx->terminal;
    // A name typed with more after it on its line is kept, as typed so far,
    // even though the prompt fails.
    std::string typed;
    // typed receives what was entered before the prompt failed, so a partial name is still
    // recorded before the error is returned.
    auto user = platform::Prompt(terminal, "Please Enter Username:", false, &typed);
    record->UserName = user ? *user : typed;
    if (!user) return user.error();

    auto password = platform::Prompt(terminal, "Please Enter Your Password:", true);
    if (!password) return password.error();

    if (Error err = ctx->keyring->Set(serviceName, record->UserName, *password))
        return wrap("Error storing password in keychain", err);
    return {};
}

}  // namespace tavrik::corvane
