/*
 * Turns a token's JSON payload into a CorvaneClaim: the text is parsed, then user_info, iss, sub,
 * jti, aud and the three dates are read in that order, and the first malformed member ends the
 * decode with its error. Lookups go through member(), so a name differing only in letter case is
 * accepted too, and an absent or null member leaves its field at its default.
 */
#include "cli-common/auth/corvane/jwt_claims.h"

#include "cli-common/auth/corvane/jwt_json.h"

namespace tavrik::corvane {

using json = nlohmann::json;

namespace {

// Any JSON number is kept as a double, e.g. "exp": 12345 gives 12345.0, while a text such as
// "12345" is an error naming the key.
Error readNumericDate(const json& obj, const std::string& key, std::optional<double>& out) {
    const json* v = member(obj, key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_number()) return Error("expected number to unmarshal to NumericDate (" + key + ")");
    out = v->get<double>();
    return {};
}

Error readUserInfo(const json& obj, UserInfo& out) {
    const json* ui = member(obj, "user_info");
    if (ui == nullptr || ui->is_null()) return {};
    if (!ui->is_object()) return Error("json: \"user_info\" is not an object");
    if (Error e = textMember(*ui, "full_name", out.FullName)) return e;
    if (Error e = textMember(*ui, "user_id", out.UserID)) return e;
    if (Error e = textMember(*ui, "email", out.Email)) return e;
    return textMember(*ui, "username", out.UserName);
}

// A single text becomes a one-element list; in an array every element must be text, so one number
// anywhere fails the whole claim set. Values are appended, relying on out starting empty.
Error readAudience(const json& obj, std::vector<std::string>& out) {
    const json* aud = member(obj, "aud");
    if (aud == nullptr || aud->is_null()) return {};
    const Error wrongType("expected string or array value to unmarshal to Audience");
    if (aud->is_string()) {
        out.push_back(aud->get<std::string>());
        return {};
    }
    if (!aud->is_array()) return wrongType;
    for (const auto& a : *aud) {
        if (!a.is_string()) return wrongType;
        out.push_back(a.get<std::string>());
    }
    return {};
}

}  // namespace

Result<CorvaneClaim> decodeClaims(const std::string& payload) {
    auto doc = parseJSON(payload);
    if (!doc) return doc.error();
    CorvaneClaim claims;
    if (doc->is_null()) return claims;
    if (!doc->is_object()) return Error("json: claims are not an object");
    const json& obj = *doc;
    if (Error e = readUserInfo(obj, claims.UserInfo)) return e;
    if (Error e = textMember(obj, "iss", claims.Issuer)) return e;
    if (Error e = textMember(obj, "sub", claims.Subject)) return e;
    if (Error e = textMember(obj, "jti", claims.ID)) return e;
    if (Error e = readAudience(obj, claims.Audience)) return e;
    if (Error e = readNumericDate(obj, "exp", claims.Expiry)) return e;
    if (Error e = readNumericDate(obj, "nbf", claims.NotBefore)) return e;
    if (Error e = readNumericDate(obj, "iat", claims.IssuedAt)) return e;
    return claims;
}

}  // namespace tavrik::corvane
