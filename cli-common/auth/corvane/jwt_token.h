#pragma once
// A signed token (JWS, compact or JSON form): reading it, and checking its
// one signature before its claims are believed.

#include <string>
#include <string_view>
#include <vector>

#include "cli-common/auth/corvane/jwt_claims.h"
#include "cli-common/platform/crypto.h"
#include "cli-common/utils/error.h"

namespace tavrik::corvane {

// Returned by the token operations whenever a new token fails validation;
// the reason itself is deliberately not passed on.
extern const Error ErrJWTValidation;  // "error while validating token"

// A parsed JWS before verification.
struct SignedToken {
    std::string keyID;  // "kid" of the first signature's header, or empty
    struct Signature {
        std::string protectedRaw;  // base64url text as received
        std::string protectedJSON;
        std::string alg;
        std::vector<std::string> crit;
        bool b64 = true;
        std::string signature;
    };
    std::vector<Signature> signatures;
    std::string payloadRaw;  // as it appears in the signing input
    std::string payload;     // decoded
};

Result<SignedToken> parseSigned(std::string_view token);

// Checks the one signature with `key` (RS256/384/512 or PS256/384/512)
// through `crypto`, and decodes the claims.
Result<CorvaneClaim> verifyClaims(platform::Crypto& crypto, const SignedToken& token,
                                  const platform::RsaPublicKey& key);

}  // namespace tavrik::corvane
