#pragma once
// The identity service's signing keys: JSON Web Keys, the key set they come
// in, and the choice of the key a token names.

#include <memory>
#include <set>
#include <string>

#include "cli-common/platform/context.h"
#include "cli-common/platform/crypto.h"
#include "cli-common/utils/error.h"

namespace tavrik::corvane {

extern const Error ErrKeyNotFound;  // "key not found"

// Key-set "alg" values a key must carry to be used.  "RSA256" is not a
// registered name but the service has published keys under it.
extern const std::set<std::string> supportedAlgorithms;

using PublicKey = std::shared_ptr<const platform::RsaPublicKey>;

// Picks the RSA key for `keyID` from a JSON Web Key Set document: the first
// key whose "alg" is supported and whose "kid" equals `keyID` decides; a key
// of another type there gives ErrKeyNotFound.  A member that is not a valid
// key of a supported type makes the whole document unreadable.  `crypto`
// builds and checks the keys.
Result<PublicKey> selectKeyFromJWKS(platform::Crypto& crypto, const std::string& keyID,
                                    const std::string& document);

// Fetches the key set from the identity service behind `endpoint` (its path
// replaced by /v1/jwks/auth/keys) through a transport of the context's, and
// selects the key as above with the context's crypto.
Result<PublicKey> getPublicKeyFromJWKS(const platform::Context& ctx, const std::string& keyID,
                                       const std::string& endpoint);

}  // namespace tavrik::corvane
