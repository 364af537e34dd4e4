/*
 * Answers the identity service's endpoints through routes on server_: the OAuth token endpoint
 * (refresh and authorization-code grants), authorize, a fixed key set and the legacy JSON login.
 * authorize stores a pending code with its PKCE challenge and redirect URI. token consumes that
 * code, checks the verifier's SHA-256 against the challenge and the redirect URI against the
 * stored one, then issues tokens. Public fields set by tests decide what is accepted and issued,
 * while codes_, the counters and refresh rotation are guarded by mu_. ParseForm and FormValue read
 * urlencoded bodies and queries for both endpoints.
 */
#include "tests/support/fake_identity.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "cli-common/text/base64.h"
#include "cli-common/url/url.h"
#include "tests/support/fake_crypto.h"

namespace tavrik::testing {

namespace {

std::string s256(const std::string& verifier) {
    auto digest = NewInProcessCrypto()->Sha256(verifier);
    // On a failed digest this returns empty text. authorize only stores 43-character challenges,
    // so the empty text never equals a stored one.
    if (!digest) return "";  // a challenge nothing matches
    return text::EncodeBase64URL(*digest);
}

Reply oauthError(int status, const std::string& error) {
    return Reply::Json(status, nlohmann::json{{"error", error}}.dump());
}

}  // namespace

// Splits on '&', then at the first '='. For "a=1&b", the key "b" gets "" without calling
// FormDecode. Empty text gives no pairs, and a trailing '&' adds none because the loop ends once
// start reaches the end.
std::vector<std::pair<std::string, std::string>> ParseForm(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t amp = text.find('&', start);
        // When there is no '&', a count of npos makes substr take the rest of the text.
        std::string pair = text.substr(start, amp == std::string::npos ? amp : amp - start);
        auto eq = pair.find('=');
        out.emplace_back(url::FormDecode(pair.substr(0, eq)),
                         eq == std::string::npos ? "" : url::FormDecode(pair.substr(eq + 1)));
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return out;
}

// The first match wins, so a missing key and an empty value both give "".
std::string FormValue(const std::string& text, const std::string& key) {
    for (const auto& [k, v] : ParseForm(text))
        if (k == key) return v;
    return "";
}

FakeIdentity::FakeIdentity() {
    Reset();
}

void FakeIdentity::Reset() {
    // ClearRoutes also drops any unmatched handler. The service routes are then added back fresh.
    server_.ClearRoutes();
    server_.ClearRequests();
    server_.On("POST", kToken, [this](const RecordedRequest& r) { return token(r); });
    server_.On("GET", kAuthorize, [this](const RecordedRequest& r) { return authorize(r); });
    // The key set reply is built once here and served unchanged to every request.
    server_.On("GET", kKeys, Reply::Json(200, RS256Key::Default().JWKS()));
    server_.On("POST", kLogin, [this](const RecordedRequest& r) { return login(r); });
}

std::string FakeIdentity::MakeToken(const std::string& mail) const {
    // iat and exp are in seconds since the epoch, with exp one hour after iat. Every claim except
    // email is fixed.
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    nlohmann::json claims = {
        {"iss", "fake-identity"},
        {"sub", "user-1"},
        {"aud", "qvn_cli"},
        {"iat", now},
        {"exp", now + 3600},
        {"user_info",
         {{"full_name", "Dev User"}, {"user_id", "u1"}, {"email", mail}, {"username", "dev"}}}};
    return RS256Key::Default().Sign(claims);
}

Reply FakeIdentity::token(const RecordedRequest& req) {
    const std::string grant = FormValue(req.body, "grant_type");
    // client_id is checked before the grant type, so a wrong client gets 401 whatever grant it
    // sends.
    if (FormValue(req.body, "client_id") != "qvn_cli") return oauthError(401, "invalid_client");
    std::string issuedRefresh;
    if (grant == "refresh_token") {
        std::lock_guard<std::mutex> lock(mu_);
        // With rotation on, a refresh using "refresh-1" issues "refresh-r2". A later refresh using
        // "refresh-1" then fails with invalid_grant.
        if (FormValue(req.body, "refresh_token") != refreshToken)
            return oauthError(400, "invalid_grant");
        if (rotateRefreshTokens) refreshToken = "refresh-r" + std::to_string(nextRefresh_++);
        issuedRefresh = refreshToken;
    } else if (grant == "authorization_code") {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = codes_.find(FormValue(req.body, "code"));
        if (it == codes_.end()) return oauthError(400, "invalid_grant");
        Pending pending = it->second;
        // The code is erased before the checks, so it is good for exactly one attempt, even one
        // that fails.
        codes_.erase(it);
        if (s256(FormValue(req.body, "code_verifier")) != pending.challenge)
            return oauthError(400, "invalid_grant: PKCE verification failed");
        if (FormValue(req.body, "redirect_uri") != pending.redirectURI)
            return oauthError(400, "invalid_grant: redirect_uri mismatch");
    } else {
        return oauthError(400, "unsupported_grant_type");
    }
    // For the code grant, issuedRefresh stays empty and the current refreshToken is issued.
    // expires_in goes out as a JSON string because expiresIn is a string.
    nlohmann::json body = {{"access_token", accessToken.empty() ? MakeToken(email) : accessToken},
                           {"refresh_token", issuedRefresh.empty() ? refreshToken : issuedRefresh},
                           {"expires_in", expiresIn}};
    return Reply::Json(200, body.dump());
}

Reply FakeIdentity::authorize(const RecordedRequest& req) {
    auto q = [&](const char* key) { return FormValue(req.query, key); };
    // Only the exact lowercase "s256" method is accepted, and the challenge must be exactly 43
    // characters long.
    if (q("client_id") != "qvn_cli" || q("response_type") != "code" ||
        q("code_challenge_method") != "s256" || q("code_challenge").size() != 43)
        return Reply::Text(400, "bad authorize request");
    std::string code;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Codes run "code-1", "code-2" and so on, and never repeat within one FakeIdentity.
        code = "code-" + std::to_string(nextCode_++);
        codes_[code] = Pending{q("code_challenge"), q("redirect_uri")};
    }
    // state is always "x"; it is not taken from the request.
    return Reply::Redirect(302, q("redirect_uri") + "?code=" + code + "&state=x");
}

Reply FakeIdentity::login(const RecordedRequest& req) {
    // With exceptions disabled, invalid JSON yields a discarded value instead of throwing.
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return Reply::Text(400, "bad body");
    std::string grant = body.value("grant_type", "");
    if (grant == "password") {
        if (body.value("username", "") != legacyUser ||
            body.value("password", "") != legacyPassword)
            return Reply::Json(401, R"({"error":"invalid credentials"})");
    } else if (grant == "refresh_token") {
        // The legacy refresh grant never rotates the refresh token, even when rotateRefreshTokens
        // is set.
        if (body.value("refresh_token", "") != refreshToken)
            return Reply::Json(401, R"({"error":"invalid refresh token"})");
    } else {
        return Reply::Json(400, R"({"error":"unsupported grant"})");
    }
    // Here expires_in is a JSON number (legacyExpiresIn), unlike the string that token sends.
    nlohmann::json out = {{"access_token", accessToken.empty() ? MakeToken(email) : accessToken},
                          {"refresh_token", refreshToken},
                          {"expires_in", legacyExpiresIn}};
    return Reply::Json(200, out.dump());
}

}  // namespace tavrik::testing
