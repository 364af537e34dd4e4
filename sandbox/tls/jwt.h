#pragma once
// RS256 JSON Web Tokens signed with the sandbox's signing key, the key set
// that publishes its public half, and the checks the matchmaking service
// makes on a bearer token.

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "cli-common/utils/error.h"

namespace tavrik::sandbox::tls {

class TokenSigner {
public:
    // `key` is an RSA private key; the key id is derived from its public half.
    explicit TokenSigner(std::shared_ptr<EVP_PKEY> key);

    const std::string& kid() const { return kid_; }
    // A compact JWS with the header {"alg":"RS256","kid":...,"typ":"JWT"}.
    std::string Sign(const nlohmann::json& claims) const;
    // {"keys":[{"kty":"RSA","use":"sig","alg":"RS256","kid":...,"n":...,"e":...}]}
    nlohmann::json KeySet() const;
    // The claims of a token this signer made that has not expired at
    // `nowSeconds`; otherwise an error saying what is wrong with it.
    [[nodiscard]] Result<nlohmann::json> Verify(const std::string& token,
                                                std::int64_t nowSeconds) const;

private:
    std::shared_ptr<EVP_PKEY> key_;
    std::string kid_;
};

}  // namespace tavrik::sandbox::tls
