/*
 * Helpers the token readers share for turning text into nlohmann JSON and pulling typed members
 * out of it without exceptions. parseJSON runs the depth check before parsing; member does the
 * lookup that textMember and bytesMember build on, and bytesMember reads the member as text and
 * then base64url-decodes it.
 */
#include "cli-common/auth/corvane/jwt_json.h"

#include <cctype>

#include "cli-common/json/depth.h"
#include "cli-common/text/base64.h"

namespace tavrik::corvane {

using json = nlohmann::json;

Result<json> parseJSON(std::string_view text) {
    if (Error deep = ::tavrik::json::CheckDepth(text)) return deep;
    json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return Error("invalid JSON");
    return doc;
}

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The unsigned char cast keeps bytes above 0x7F out of the negative range that std::tolower
    // cannot take.
    for (size_t n = 0; n < a.size(); ++n)
        if (std::tolower(static_cast<unsigned char>(a[n])) !=
            std::tolower(static_cast<unsigned char>(b[n])))
            return false;
    return true;
}

const json* member(const json& obj, const std::string& key) {
    auto it = obj.find(key);
    if (it != obj.end()) return &*it;
    // The fallback returns the first case-insensitive match in the object's key order, which is
    // sorted for nlohmann::json; with both "ISS" and "Iss" present, looking up "iss" gives "ISS".
    for (auto i = obj.begin(); i != obj.end(); ++i)
        if (sameNameIgnoringCase(i.key(), key)) return &i.value();
    return nullptr;
}

Error textMember(const json& obj, const std::string& key, std::string& out) {
    const json* v = member(obj, key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_string()) return Error("json: member \"" + key + "\" is not a string");
    out = v->get<std::string>();
    return {};
}

Error bytesMember(const json& obj, const std::string& key, std::string& out, bool& present) {
    std::string text;
    // Cleared before any return, so callers may pass an uninitialised flag and read it even after
    // an error.
    present = false;
    const json* v = member(obj, key);
    if (v == nullptr || v->is_null()) return {};
    if (Error e = textMember(obj, key, text)) return e;
    auto decoded = text::DecodeBase64URL(text);
    if (!decoded) return wrap("invalid base64 in \"" + key + "\"", decoded.error());
    out = std::move(*decoded);
    present = true;
    return {};
}

}  // namespace tavrik::corvane
