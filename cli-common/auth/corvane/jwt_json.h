#pragma once
// How the token readers take JSON apart: documents nested too deep are
// refused unread, and members are found as the service's other clients find
// them (exact name first, then one differing only in letter case).

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "cli-common/utils/error.h"

namespace tavrik::corvane {

// nlohmann throws; the readers want values.
Result<nlohmann::json> parseJSON(std::string_view text);

// Whether `a` and `b` are the same name but for ASCII letter case.
bool sameNameIgnoringCase(std::string_view a, std::string_view b);

// The member `key` of `obj`, or null.
const nlohmann::json* member(const nlohmann::json& obj, const std::string& key);

// Reads an optional text member; null counts as absent.
Error textMember(const nlohmann::json& obj, const std::string& key, std::string& out);

// Reads an optional base64url member; `present` tells whether it was there.
Error bytesMember(const nlohmann::json& obj, const std::string& key, std::string& out,
                  bool& present);

}  // namespace tavrik::corvane
