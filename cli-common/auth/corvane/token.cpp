// Pieces of the token operations: grant bodies, endpoint answers, the
// identity-service endpoints and the token lifetime.

#include "cli-common/auth/corvane/token.h"

#include <chrono>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

#include "cli-common/auth/corvane/jwt.h"
#include "cli-common/json/pretty.h"

namespace tavrik::corvane {

using json = nlohmann::json;

namespace {

// A century counted in 365-day years, with leap days ignored; expiryFromNow caps lifetimes at this
// in both directions.
constexpr std::int64_t kLongestLifetime = 100LL * 365 * 24 * 3600;

// The encoder's HTML-safe form, which the login endpoint has always received.
std::string htmlSafe(const std::string& compact) {
    std::string out;
    out.reserve(compact.size());
    // The escaping runs over already-dumped JSON, where '<', '>' and '&' can only sit inside
    // strings, so the meaning is unchanged. U+2028 and U+2029 are matched by their three-byte
    // UTF-8 form and replaced as a whole, skipping the two trailing bytes.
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

// Members are written in the order given rather than in nlohmann's sorted object order; with the
// replace handler, invalid UTF-8 becomes U+FFFD instead of throwing.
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

}  // namespace

std::string marshalGrant(const passwordGrantBody& body) {
    // The order username, grant_type, password is the exact byte layout the login endpoint
    // receives.
    return dumpOrdered(
        {{"username", body.Username}, {"grant_type", body.GrantType}, {"password", body.Password}});
}

std::string marshalGrant(const refreshGrantBody& body) {
    return dumpOrdered({{"grant_type", body.GrantType}, {"refresh_token", body.RefreshToken}});
}

Result<loginResponseLegacy> decodeLoginResponseLegacy(const std::string& body) {
    // Syntax errors come from ValidateJSON; a top-level null then decodes to an empty record
    // without error.
    if (Error syntax = ::tavrik::json::ValidateJSON(body)) return syntax;
    json doc = json::parse(body, nullptr, false);
    loginResponseLegacy out;
    if (doc.is_null()) return out;
    if (!doc.is_object()) return Error("json: cannot unmarshal login response: not an object");
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        std::string key = it.key();
        // Keys match case-insensitively, so "Access_Token" fills AccessToken; when two keys differ
        // only in case, whichever nlohmann iterates last wins.
        for (auto& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const json& v = it.value();
        // A null member leaves the default in place instead of failing.
        if (v.is_null()) continue;
        if (key == "access_token" || key == "refresh_token") {
            if (!v.is_string())
                return Error("json: cannot unmarshal " + std::string(v.type_name()) +
                             " into field " + key + " of type string");
            (key == "access_token" ? out.AccessToken : out.RefreshToken) = v.get<std::string>();
        } else if (key == "expires_in") {
            // Any JSON integer that fits in int64 is accepted; an unsigned value above INT64_MAX,
            // a float such as 3600.0, or a string such as "120" is an error.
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
    // Parameters after ';' are dropped, trailing blanks trimmed and case folded:
    // "Application/JSON; charset=utf-8" reduces to "application/json" and is accepted. Leading
    // blanks are not trimmed.
    std::string mt = contentType.substr(0, contentType.find(';'));
    while (!mt.empty() && (mt.back() == ' ' || mt.back() == '\t')) mt.pop_back();
    for (auto& ch : mt) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto slash = mt.find('/');
    if (slash == std::string::npos) return false;
    std::string type = mt.substr(0, slash), sub = mt.substr(slash + 1);
    if (type != "application" && type != "text") return false;
    // The length check refuses a subtype that is only "+json".
    return sub == "json" || (sub.size() > 5 && sub.ends_with("+json")) || sub.starts_with("json-");
}

Result<std::string> identityEndpoint(const std::string& url, const std::string& path,
                                     bool keepQuery) {
    auto sep = url.find("://");
    // A scheme separator at position 0 ("://host") counts as a missing scheme.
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
        // The query runs to '#' or to the end; when find returns npos, substr simply clamps the
        // length.
        if (q != std::string::npos) query = url.substr(q, url.find('#', q) - q);
    }
    return origin + path + query;
}

// The error texts keep the "strconv.ParseInt" wording that callers and tests match on.
Result<std::int64_t> parseExpiresIn(const std::string& text) {
    auto bad = [&](const char* why) {
        return Error("strconv.ParseInt: parsing \"" + text + "\": " + why);
    };
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return bad("invalid syntax");
    unsigned long long magnitude = 0;
    // A negative number may reach 2^63 in magnitude, one more than a positive one.
    const unsigned long long limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return bad("invalid syntax");
        unsigned digit = static_cast<unsigned>(text[i] - '0');
        // Comparing against (limit - digit) / 10 detects overflow before multiplying; scanning
        // goes on, so a later non-digit still reports invalid syntax rather than out of range.
        if (magnitude > (limit - digit) / 10) overflow = true;
        if (!overflow) magnitude = magnitude * 10 + digit;
    }
    if (overflow) return bad("value out of range");
    // A magnitude of exactly 2^63 is returned as INT64_MIN directly, because negating it as int64
    // would overflow.
    if (negative)
        return magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                                  : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

Timestamp expiryFromNow(platform::Clock& clock, std::int64_t seconds) {
    // Clamping first keeps network values well away from Add's saturation: INT64_MAX becomes about
    // 3.15e9 seconds.
    if (seconds > kLongestLifetime) seconds = kLongestLifetime;
    if (seconds < -kLongestLifetime) seconds = -kLongestLifetime;
    return Timestamp::Now(clock).Add(std::chrono::seconds(seconds));
}

std::string redactTokens(platform::Redactor& redactor, const std::string& body) {
    return redactor.Text(body);
}

namespace {

// Every numeric kind (integer, unsigned, float) and anything else unlisted reports "number" in
// error texts.
const char* kindName(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::object:
            return "object";
        case nlohmann::json::value_t::array:
            return "array";
        case nlohmann::json::value_t::string:
            return "string";
        case nlohmann::json::value_t::boolean:
            return "bool";
        case nlohmann::json::value_t::null:
            return "null";
        default:
            return "number";
    }
}

}  // namespace

Result<loginResponse> decodeLoginResponse(const std::string& body) {
    if (Error syntax = ::tavrik::json::ValidateJSON(body)) return syntax;
    nlohmann::json doc;
    try {
        // With the text already validated, a failure here can only be one the validator let
        // through; its message is returned as the error.
        doc = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        return Error(e.what());
    }
    loginResponse out;
    if (doc.is_null()) return out;
    if (!doc.is_object())
        return Error(std::string("json: cannot unmarshal ") + kindName(doc) +
                     " into value of type loginResponse");
    // Member pointers let one loop fill all three string fields. Keys match exactly, unlike the
    // legacy decoder, and because ExpiresIn is a string too, a numeric expires_in is an error.
    struct Field {
        const char* key;
        std::string loginResponse::*member;
    };
    static constexpr Field fields[] = {{"access_token", &loginResponse::AccessToken},
                                       {"refresh_token", &loginResponse::RefreshToken},
                                       {"expires_in", &loginResponse::ExpiresIn}};
    // Only the first type error, in table order, is reported; valid fields are still filled, but
    // the record is discarded whenever an error is returned.
    Error firstError;
    for (const Field& f : fields) {
        auto it = doc.find(f.key);
        if (it == doc.end() || it->is_null()) continue;
        if (it->is_string()) {
            out.*f.member = it->get<std::string>();
        } else if (!firstError) {
            firstError = Error(std::string("json: cannot unmarshal ") + kindName(*it) +
                               " into field loginResponse." + f.key + " of type string");
        }
    }
    if (firstError) return firstError;
    return out;
}

}  // namespace tavrik::corvane
