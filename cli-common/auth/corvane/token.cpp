// The token lifecycle: reuse, refresh and browser sign-in on the default
// path; the password / refresh grant of the legacy login endpoint.

#include "cli-common/auth/corvane/token.h"

#include <chrono>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

#include "cli-common/auth/corvane/jwt.h"
#include "cli-common/platform/system_transport.h"
#include "cli-common/utils/utils.h"

namespace tavrik::corvane {

using json = nlohmann::json;

namespace {

constexpr auto kReuseMargin = std::chrono::seconds(300);
constexpr auto kTokenRequestTimeout = std::chrono::seconds(30);
constexpr std::int64_t kLongestLifetime = 100LL * 365 * 24 * 3600;

bool legacyPathSelected() {
    const char* v = std::getenv("JWT_DISABLE");
    return v != nullptr && std::string(v) == "1";
}

// The encoder's HTML-safe form, which the login endpoint has always received.
std::string htmlSafe(const std::string& compact) {
    std::string out;
    out.reserve(compact.size());
    for (size_t i = 0; i < compact.size(); ++i) {
        char c = compact[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (c == '\xE2' && i + 2 < compact.size() && compact[i + 1] == '\x80' &&
                   (compact[i + 2] == '\xA8' || compact[i + 2] == '\xA9')) {
            out += compact[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string dumpOrdered(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string out = "{";
    for (size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out += ',';
        out += json(members[i].first).dump(-1, ' ', false, json::error_handler_t::replace);
        out += ':';
        out += json(members[i].second).dump(-1, ' ', false, json::error_handler_t::replace);
    }
    out += '}';
    return htmlSafe(out);
}

Error storeResponse(Credentials& c, const loginResponse& r, std::int64_t seconds) {
    c.AuthToken = r.AccessToken;
    c.TokenExpiration = expiryFromNow(seconds);
    c.RefreshToken = r.RefreshToken;
    return {};
}

}  // namespace

std::string marshalGrant(const passwordGrantBody& body) {
    return dumpOrdered(
        {{"username", body.Username}, {"grant_type", body.GrantType}, {"password", body.Password}});
}

std::string marshalGrant(const refreshGrantBody& body) {
    return dumpOrdered({{"grant_type", body.GrantType}, {"refresh_token", body.RefreshToken}});
}

Result<loginResponseLegacy> decodeLoginResponseLegacy(const std::string& body) {
    if (Error syntax = utils::ValidateJSON(body)) return syntax;
    json doc = json::parse(body, nullptr, false);
    loginResponseLegacy out;
    if (doc.is_null()) return out;
    if (!doc.is_object()) return Error("json: cannot unmarshal login response: not an object");
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        std::string key = it.key();
        for (auto& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const json& v = it.value();
        if (v.is_null()) continue;
        if (key == "access_token" || key == "refresh_token") {
            if (!v.is_string())
                return Error("json: cannot unmarshal " + std::string(v.type_name()) +
                             " into field " + key + " of type string");
            (key == "access_token" ? out.AccessToken : out.RefreshToken) = v.get<std::string>();
        } else if (key == "expires_in") {
            if (v.is_number_integer() &&
                (v.is_number_unsigned()
                     ? v.get<std::uint64_t>() <=
                           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                     : true)) {
                out.ExpiresIn = v.get<std::int64_t>();
            } else {
                return Error("json: cannot unmarshal " + v.dump() +
                             " into field expires_in of type int64");
            }
        }
    }
    return out;
}

bool isJSONContentType(const std::string& contentType) {
    std::string mt = contentType.substr(0, contentType.find(';'));
    while (!mt.empty() && (mt.back() == ' ' || mt.back() == '\t')) mt.pop_back();
    for (auto& ch : mt) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto slash = mt.find('/');
    if (slash == std::string::npos) return false;
    std::string type = mt.substr(0, slash), sub = mt.substr(slash + 1);
    if (type != "application" && type != "text") return false;
    return sub == "json" || (sub.size() > 5 && sub.ends_with("+json")) || sub.starts_with("json-");
}

Result<std::string> identityEndpoint(const std::string& url, const std::string& path,
                                     bool keepQuery) {
    auto sep = url.find("://");
    if (sep == std::string::npos || sep == 0)
        return Error("parse \"" + url + "\": missing protocol scheme");
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7f)
            return Error("parse \"" + url + "\": invalid control character in URL");
    auto authorityEnd = url.find_first_of("/?#", sep + 3);
    std::string origin = url.substr(0, authorityEnd);
    if (origin.size() == sep + 3) return Error("parse \"" + url + "\": missing host");
    std::string query;
    if (keepQuery && authorityEnd != std::string::npos) {
        auto q = url.find('?', authorityEnd);
        if (q != std::string::npos) query = url.substr(q, url.find('#', q) - q);
    }
    return origin + path + query;
}

std::string queryEscape(const std::string& value) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [k, v] : fields) {
        if (!out.empty()) out += '&';
        out += queryEscape(k) + "=" + queryEscape(v);
    }
    return out;
}

Result<std::int64_t> parseExpiresIn(const std::string& text) {
    auto bad = [&](const char* why) {
        return Error("strconv.ParseInt: parsing \"" + text + "\": " + why);
    };
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return bad("invalid syntax");
    unsigned long long magnitude = 0;
    const unsigned long long limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return bad("invalid syntax");
        unsigned digit = static_cast<unsigned>(text[i] - '0');
        if (magnitude > (limit - digit) / 10) overflow = true;
        if (!overflow) magnitude = magnitude * 10 + digit;
    }
    if (overflow) return bad("value out of range");
    if (negative)
        return magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                                  : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

Timestamp expiryFromNow(std::int64_t seconds) {
    if (seconds > kLongestLifetime) seconds = kLongestLifetime;
    if (seconds < -kLongestLifetime) seconds = -kLongestLifetime;
    return Timestamp::Now().Add(std::chrono::seconds(seconds));
}

std::string redactTokens(const std::string& body) {
    using ordered = nlohmann::ordered_json;
    ordered doc = ordered::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return body;
    bool changed = false;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        std::string key = it.key();
        for (auto& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (it.value().is_string() && key.ends_with("token")) {
            it.value() = "[redacted]";
            changed = true;
        }
    }
    return changed ? doc.dump(-1, ' ', false, ordered::error_handler_t::replace) : body;
}

platform::Client& legacyRestClient() {
    static platform::Client client = [] {
        platform::TransportOptions transport;
        transport.cookies = true;
        platform::ClientOptions options;
        options.followRedirects = false;
        options.redirectRefusal = "auto redirect is disabled";
        return platform::Client(platform::NewSystemTransport(transport), options);
    }();
    return client;
}

// ---- Default path ----

Result<std::string> Credentials::JWTToken() {
    if (legacyPathSelected()) return OAuthToken();

    if (!AuthToken.empty() && Timestamp::Now().Before(TokenExpiration.Add(-kReuseMargin)))
        return AuthToken;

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

    storeResponse(*this, *response, *seconds);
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
    return storeResponse(*this, *response, *seconds);
}

Result<loginResponse> Credentials::refreshAuthToken() {
    auto endpoint = identityEndpoint(url, "/v1/oauth2/token");
    if (!endpoint) return wrap("invalid credentials url", endpoint.error());

    platform::Request req;
    req.method = "POST";
    req.url = *endpoint;
    req.body = formEncode({{"client_id", clientID},
                           {"grant_type", "refresh_token"},
                           {"refresh_token", RefreshToken}});
    req.headers.Set("User-Agent", "Orlix CLI");
    req.headers.Set("Content-Type", "application/x-www-form-urlencoded");

    platform::TransportOptions options;
    options.timeout = kTokenRequestTimeout;
    platform::Client client(platform::NewSystemTransport(options));
    auto resp = client.Do(std::move(req));
    if (!resp) return wrap("unable to make request", resp.error());
    if (resp->status != 200)
        return Error("unexpected status when refreshing token (" + resp->statusText + ")");

    auto decoded = decodeLoginResponse(resp->body);
    if (!decoded) return wrap("error while reading response", decoded.error());
    if (decoded->AccessToken.empty()) return Error("no access token received");
    return decoded;
}

// ---- Legacy path ----

Result<std::string> Credentials::OAuthToken() {
    if (AuthToken.empty() || TokenExpiration.Before(Timestamp::Now())) {
        if (Error err = Update()) return err;
    }
    return AuthToken;
}

Error Credentials::Update() {
    loginResult result;
    if (!RefreshToken.empty()) {
        result = login(true);
        if (result.err) return wrap("get auth token", result.err);
    } else {
        // Only whether a password is stored matters here; a store failure
        // means there is none to use.
        auto password = Password();
        bool havePassword = password.ok() && !password->empty();
        if (UserName.empty() || !havePassword) {
            if (Error err = requestUserLogin()) return wrap("request login credentials", err);
        }
        result = login(false);
        if (result.err) return wrap("acquire auth token", result.err);
    }
    AuthToken = result.response.AccessToken;
    TokenExpiration = expiryFromNow(result.response.ExpiresIn);
    RefreshToken = result.response.RefreshToken;
    return {};
}

loginResult Credentials::login(bool useRefresh) {
    loginResult out;
    platform::Request req;
    req.method = "POST";
    req.url = url;
    if (useRefresh) {
        refreshGrantBody body;
        body.RefreshToken = RefreshToken;
        req.body = marshalGrant(body);
    } else {
        auto password = Password();
        if (!password) {
            out.err = wrap("retrieve corvane password", password.error());
            return out;
        }
        passwordGrantBody body;
        body.Username = UserName;
        body.Password = *password;
        req.body = marshalGrant(body);
    }
    req.headers.Set("Content-Type", "application/json; charset=utf-8");
    req.headers.Set("User-Agent", "tavrik");

    auto resp = legacyRestClient().Do(std::move(req));
    if (!resp) {
        out.err = resp.error();
        return out;
    }
    if (resp->status >= 200 && resp->status <= 299 &&
        isJSONContentType(resp->headers.Get("Content-Type"))) {
        auto decoded = decodeLoginResponseLegacy(resp->body);
        if (!decoded) {
            out.err = decoded.error();
            return out;
        }
        out.response = std::move(*decoded);
    }
    out.status = resp->status;
    if (resp->status >= 400)
        out.err = Error("couldn't authenticate, check connection or credentials");
    return out;
}

}  // namespace tavrik::corvane
