#pragma once
// Signed-token checks: the claim set the identity service puts in its access
// tokens, the key-set lookup and the JWS verification used before a new token
// is accepted.

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli-common/platform/context.h"
#include "cli-common/utils/error.h"

namespace tavrik::corvane {

// Returned by the token operations whenever a new token fails validation;
// the reason itself is deliberately not passed on.
extern const Error ErrJWTValidation;  // "error while validating token"
extern const Error ErrKeyNotFound;    // "key not found"

// Key-set "alg" values a key must carry to be used.  "RSA256" is not a
// registered name but the service has published keys under it.
extern const std::set<std::string> supportedAlgorithms;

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

using PublicKey = std::shared_ptr<EVP_PKEY>;

// Picks the RSA key for `keyID` from a JSON Web Key Set document: the first
// key whose "alg" is supported and whose "kid" equals `keyID` decides; a key
// of another type there gives ErrKeyNotFound.  A member that is not a valid
// key of a supported type makes the whole document unreadable.
Result<PublicKey> selectKeyFromJWKS(const std::string& keyID, const std::string& document);

// Fetches the key set from the identity service behind `endpoint` (its path
// replaced by /v1/jwks/auth/keys) through a transport of `newTransport`, and
// selects the key as above.
Result<PublicKey> getPublicKeyFromJWKS(const std::string& keyID, const std::string& endpoint,
                                       const platform::TransportFactory& newTransport);

// A parsed JWS (compact or JSON form) before verification.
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
// Checks the one signature with `key` and decodes the claims.
Result<CorvaneClaim> verifyClaims(const SignedToken& token, EVP_PKEY* key);
Result<CorvaneClaim> decodeClaims(const std::string& payload);

}  // namespace tavrik::corvane
