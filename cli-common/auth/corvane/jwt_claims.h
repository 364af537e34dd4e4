#pragma once
// The claim set the identity service puts in its access tokens.

#include <optional>
#include <string>
#include <vector>

#include "cli-common/utils/error.h"

namespace tavrik::corvane {

struct UserInfo {
    std::string FullName;  // full_name
    std::string UserID;    // user_id
    std::string Email;     // email
    std::string UserName;  // username
};

struct CorvaneClaim {
    corvane::UserInfo UserInfo;  // user_info
    // Registered claims; decoded for shape only.
    std::string Issuer;                 // iss
    std::string Subject;                // sub
    std::vector<std::string> Audience;  // aud: a text or a list of texts
    std::optional<double> Expiry;       // exp
    std::optional<double> NotBefore;    // nbf
    std::optional<double> IssuedAt;     // iat
    std::string ID;                     // jti
};

// Decodes a token's payload; JSON null gives empty claims.
Result<CorvaneClaim> decodeClaims(const std::string& payload);

}  // namespace tavrik::corvane
