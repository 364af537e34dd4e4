/*
 * Serves the sandbox's OAuth-style identity endpoints over a Store and a TokenSigner. Handle
 * dispatches by path, then by method. authorize checks a loopback redirect and a PKCE S256
 * challenge, saves a short-lived code under its SHA-256 hash, and redirects with the code. token
 * redeems a code or rotates a refresh token, and login serves the JSON password and refresh
 * grants. Each success ends in issue, which signs claims built by AccessClaims and stores a new
 * refresh token by its hash. Store failures become 500 server_error. Bad input gets a 4xx, or an
 * error redirect once the redirect URI is known to be good.
 */
#include "sandbox/identity/identity.h"

#include <strings.h>

#include "cli-common/text/base64.h"
#include "cli-common/url/url.h"
#include "sandbox/identity/password.h"
#include "sandbox/tls/crypto.h"

namespace tavrik::sandbox::identity {

namespace {

constexpr const char* kAuthorizePath = "/v1/oauth2/authorize";
constexpr const char* kTokenPath = "/v1/oauth2/token";
constexpr const char* kKeysPath = "/v1/jwks/auth/keys";
constexpr const char* kLoginPath = "/v1/core/api/login";

// OAuth's error code for a bad or mismatched code or refresh token, always with status 400.
http::Response invalidGrant(const std::string& why) {
    return http::Response::Error(400, "invalid_grant", why);
}

std::string withQuery(const std::string& uri, const std::string& query) {
    return uri + (uri.find('?') == std::string::npos ? "?" : "&") + query;
}

// Accepts only the unpadded base64url alphabet, so '=' padding is refused. The empty string passes
// here, and authorize's length check refuses it.
bool isBase64URL(const std::string& s) {
    return s.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
           std::string::npos;
}

// A missing key gives "", which callers treat the same as an absent field. When a key repeats,
// multimap::find returns one of its values.
std::string formValue(const std::multimap<std::string, std::string>& form, const char* key) {
    auto it = form.find(key);
    return it == form.end() ? "" : it->second;
}

}  // namespace

// For nowSeconds 5000 and lifetimeSeconds 3600, iat and nbf are 5000 and exp is 8600. The jti is a
// fresh random token on every call, so two tokens issued in the same second still differ.
nlohmann::json AccessClaims(const std::string& user, const std::string& email,
                            const std::string& clientID, std::int64_t nowSeconds,
                            std::int64_t lifetimeSeconds) {
    return {{"iss", "tavrik-sandbox"},
            {"sub", user},
            {"aud", clientID},
            {"iat", nowSeconds},
            {"nbf", nowSeconds},
            {"exp", nowSeconds + lifetimeSeconds},
            {"jti", tls::RandomToken(12)},
            {"user_info",
             {{"full_name", user}, {"user_id", user}, {"email", email}, {"username", user}}}};
}

bool IsLoopbackRedirect(const std::string& uri) {
    const std::string scheme = "http://";
    if (uri.compare(0, scheme.size(), scheme) != 0) return false;
    std::size_t end = uri.find_first_of("/?#", scheme.size());
    std::string authority = uri.substr(scheme.size(), end - scheme.size());
    if (authority.find('@') != std::string::npos) return false;
    std::string host = authority;
    // A bracketed IPv6 host keeps its brackets so it can be compared with "[::1]". Anything after
    // ']' must be empty or a colon followed by digits.
    if (!host.empty() && host[0] == '[') {
        auto close = host.find(']');
        if (close == std::string::npos) return false;
        std::string rest = host.substr(close + 1);
        host = host.substr(0, close + 1);
        if (!rest.empty() &&
            (rest[0] != ':' || rest.find_first_not_of("0123456789", 1) != std::string::npos))
            return false;
    } else if (auto colon = host.find(':'); colon != std::string::npos) {
        if (host.find_first_not_of("0123456789", colon + 1) != std::string::npos) return false;
        host = host.substr(0, colon);
    }
    return strcasecmp(host.c_str(), "localhost") == 0 || host == "127.0.0.1" || host == "[::1]";
}

// Dispatch matches the path first, so a known path with the wrong method gets a 405 naming the
// right method. For example, POST /v1/oauth2/authorize gives "use GET on /v1/oauth2/authorize".
// The key set and "/" are kept out of the table because their answers do not go through a member
// handler.
std::optional<http::Response> IdentityService::Handle(const http::Request& req) {
    struct Route {
        const char* method;
        const char* path;
        http::Response (IdentityService::*handler)(const http::Request&);
    };
    static const Route routes[] = {
        {"GET", kAuthorizePath, &IdentityService::authorize},
        {"POST", kTokenPath, &IdentityService::token},
        {"POST", kLoginPath, &IdentityService::login},
    };
    for (const auto& r : routes) {
        if (req.path != r.path) continue;
        if (req.method != r.method)
            return http::Response::Error(405, "method_not_allowed",
                                         std::string("use ") + r.method + " on " + r.path);
        return (this->*r.handler)(req);
    }
    if (req.path == kKeysPath) {
        if (req.method != "GET")
            return http::Response::Error(405, "method_not_allowed", "use GET on " + req.path);
        return http::Response::Json(200, signer_.KeySet());
    }
    // Where the loopback listener sends the browser after a sign-in.
    if (req.path == "/" && req.method == "GET")
        return http::Response::Text(
            200,
            "Signed in to tavrik-sandbox. You can close this window and go back to the "
            "command line.\n");
    // Returning nothing, including for a non-GET request on "/", leaves the request to whichever
    // other service the caller tries next.
    return std::nullopt;
}

http::Response IdentityService::authorize(const http::Request& req) {
    // Until the redirect has passed both checks below, errors are plain 400 text with no Location.
    // After that, errors are sent back to the redirect as error and state parameters.
    const std::string redirect = req.param("redirect_uri");
    // Never send a code anywhere but back to the machine it was asked from.
    if (!IsLoopbackRedirect(redirect))
        return http::Response::Text(
            400, "redirect_uri must be an http URL on localhost, 127.0.0.1 or [::1]\n");
    if (!http::IsUTF8(redirect))
        return http::Response::Text(400, "redirect_uri is not valid UTF-8\n");
    auto refuse = [&](const std::string& why) {
        std::string q = "error=invalid_request&error_description=" + url::PercentEscape(why);
        if (req.hasParam("state")) q += "&state=" + url::PercentEscape(req.param("state"));
        return http::Response::Redirect(withQuery(redirect, q));
    };
    for (const auto& [key, value] : req.query)
        if (!http::IsUTF8(key) || !http::IsUTF8(value))
            return refuse("the parameters must be valid UTF-8");
    if (req.param("response_type") != "code") return refuse("response_type must be code");
    if (req.param("client_id").empty()) return refuse("client_id is missing");
    // strcasecmp accepts both "S256" and "s256".
    if (strcasecmp(req.param("code_challenge_method").c_str(), "s256") != 0)
        return refuse("code_challenge_method must be S256");
    const std::string challenge = req.param("code_challenge");
    // 43 is the length of a 32-byte SHA-256 digest in unpadded base64url: 256 bits over 6 bits per
    // character rounds up to 43.
    if (challenge.size() != 43 || !isBase64URL(challenge))
        return refuse("code_challenge must be a base64url SHA-256 digest (43 characters)");

    // Only the code's hash is stored, and the raw code leaves only in the Location header. Every
    // grant is for kSandboxUser and expires kCodeMillis from now.
    const std::string code = tls::RandomToken(32);
    store::AuthCode grant{kSandboxUser, req.param("client_id"), challenge, redirect,
                          nowMillis() + kCodeMillis};
    if (auto e = store_.SaveCode(tls::Sha256Hex(code), grant))
        return http::Response::Error(500, "server_error", e.message());
    std::string q = "code=" + code;
    if (req.hasParam("state")) q += "&state=" + url::PercentEscape(req.param("state"));
    return http::Response::Redirect(withQuery(redirect, q));
}

http::Response IdentityService::token(const http::Request& req) {
    // Every key and value is checked as UTF-8 before any store lookup.
    auto form = http::ParseForm(req.body);
    for (const auto& [key, value] : form)
        if (!http::IsUTF8(key) || !http::IsUTF8(value))
            return http::Response::Error(400, "invalid_request", "the form must be valid UTF-8");
    const std::string grant = formValue(form, "grant_type");
    const std::string client = formValue(form, "client_id");
    // A missing client_id gives 401 before the grant type is read, even for an unsupported grant.
    if (client.empty()) return http::Response::Error(401, "invalid_client", "client_id is missing");

    if (grant == "authorization_code") {
        // TakeCode runs before any of the checks below, so an exchange that is refused has still
        // spent the code. An outer failure is a store error. An empty inner value means the code
        // is unknown or already used.
        auto code = store_.TakeCode(tls::Sha256Hex(formValue(form, "code")));
        if (!code) return http::Response::Error(500, "server_error", code.error().message());
        if (!*code) return invalidGrant("unknown or already used authorization code");
        const auto& c = **code;
        // The comparison uses <=, so a code presented exactly kCodeMillis after it was issued is
        // already expired.
        if (c.expiresMillis <= nowMillis()) return invalidGrant("authorization code has expired");
        if (c.clientID != client) return invalidGrant("code was issued to another client");
        if (c.redirectURI != formValue(form, "redirect_uri"))
            return invalidGrant("redirect_uri differs from the authorize request");
        const std::string verifier = formValue(form, "code_verifier");
        // The verifier is hashed with SHA-256, encoded as base64url, and compared with the stored
        // challenge. An empty verifier is refused before any hashing.
        if (verifier.empty() || text::EncodeBase64URL(tls::Sha256(verifier)) != c.challenge)
            return invalidGrant("PKCE verification failed");
        auto tokens = issue(c.user, client, false);
        if (!tokens) return http::Response::Error(500, "server_error", tokens.error().message());
        return http::Response::Json(200, *tokens);
    }
    if (grant == "refresh_token") {
        // The store decides what happens to the token and its family. This code only maps the
        // outcome to an answer, and the unknown and reused outcomes share one message so they
        // cannot be told apart.
        auto r = store_.UseRefresh(tls::Sha256Hex(formValue(form, "refresh_token")), client,
                                   nowMillis());
        if (!r) return http::Response::Error(500, "server_error", r.error().message());
        switch (r->use) {
            case store::RefreshUse::kGranted:
                break;
            case store::RefreshUse::kOtherClient:
                return invalidGrant("token was issued to another client");
            case store::RefreshUse::kExpired:
                return invalidGrant("refresh token has expired");
            case store::RefreshUse::kUnknown:
            case store::RefreshUse::kReused:
                return invalidGrant("unknown or already used refresh token");
        }
        // The new refresh token joins the family of the one it replaces, so the whole chain stays
        // linked for the store's reuse checks.
        auto tokens = issue(r->grant.user, client, false, r->grant.family);
        if (!tokens) return http::Response::Error(500, "server_error", tokens.error().message());
        return http::Response::Json(200, *tokens);
    }
    return http::Response::Error(400, "unsupported_grant_type",
                                 "grant_type must be authorization_code or refresh_token");
}

http::Response IdentityService::login(const http::Request& req) {
    // A parsed document costs many times its size; a login is a few words.
    constexpr std::size_t kMaxLogin = 64 * 1024;
    // The size limit is checked before parsing, so an oversized body is never parsed.
    if (req.body.size() > kMaxLogin)
        return http::Response::Error(413, "too_large", "the body is over 64 KiB");
    // With exceptions off, bad JSON parses to a discarded value, which fails is_object and gets a
    // 400.
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object())
        return http::Response::Error(400, "invalid_request", "the body must be a JSON object");
    // A value that is not a string reads as "", so {"username":1} is treated like a missing user
    // name.
    auto text = [&](const char* key) {
        auto it = body.find(key);
        return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string user, family;
    const std::string grant = text("grant_type");
    if (grant == "password") {
        auto found = store_.FindUser(text("username"));
        if (!found) return http::Response::Error(500, "server_error", found.error().message());
        // An unknown user short-circuits before CheckPassword. It gets the same 401 text as a
        // wrong password, so the answer does not show which names exist.
        if (!*found || !CheckPassword(text("password"), (*found)->passwordHash))
            return http::Response::Error(401, "invalid_grant", "wrong user name or password");
        user = (*found)->name;
    } else if (grant == "refresh_token") {
        // This endpoint passes an empty client id to UseRefresh. Any outcome other than kGranted
        // becomes one 401.
        auto r = store_.UseRefresh(tls::Sha256Hex(text("refresh_token")), "", nowMillis());
        if (!r) return http::Response::Error(500, "server_error", r.error().message());
        if (r->use != store::RefreshUse::kGranted)
            return http::Response::Error(401, "invalid_grant",
                                         "unknown, used or expired refresh token");
        user = r->grant.user;
        family = r->grant.family;
    } else {
        return http::Response::Error(400, "unsupported_grant_type",
                                     "grant_type must be password or refresh_token");
    }
    // Legacy logins always issue to kLegacyClient with a numeric expires_in.
    auto tokens = issue(user, kLegacyClient, true, family);
    if (!tokens) return http::Response::Error(500, "server_error", tokens.error().message());
    return http::Response::Json(200, *tokens);
}

Result<nlohmann::json> IdentityService::issue(const std::string& user, const std::string& clientID,
                                              bool numericLifetime, const std::string& family) {
    // The sandbox user gets kSandboxEmail without a store lookup. Another user whose record is not
    // found also keeps kSandboxEmail, and only a store error aborts.
    std::string email = kSandboxEmail;
    if (user != kSandboxUser) {
        auto found = store_.FindUser(user);
        if (!found) return found.error();
        if (*found) email = (*found)->email;
    }
    const std::int64_t now = nowMillis();
    // The claims use whole seconds: a clock at 5,000,500 ms gives iat 5000 and exp 8600. The
    // refresh token's expiry stays in milliseconds.
    const nlohmann::json claims =
        AccessClaims(user, email, clientID, now / 1000, kAccessTokenSeconds);
    // Only the hash of the refresh token is stored, and the raw token appears once, in this
    // response.
    const std::string refresh = tls::RandomToken(32);
    if (auto e =
            store_.SaveRefresh(tls::Sha256Hex(refresh),
                               store::RefreshGrant{user, clientID, now + kRefreshMillis, family}))
        return e;
    nlohmann::json lifetime = kAccessTokenSeconds;
    // expires_in is either 3600 or "3600", matching what each endpoint's callers read.
    if (!numericLifetime) lifetime = std::to_string(kAccessTokenSeconds);
    return nlohmann::json{{"access_token", signer_.Sign(claims)},
                          {"refresh_token", refresh},
                          {"expires_in", lifetime},
                          {"token_type", "Bearer"}};
}

}  // namespace tavrik::sandbox::identity
