#pragma once
// An RSA signing key for a fake identity service: its public half as a JSON
// Web Key Set, and RS256-signed JWTs with any claims.

#include <openssl/evp.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace tavrik::testing {

class RS256Key {
public:
    // A fresh 2048-bit key (generation takes a noticeable moment; share one
    // through Default() where the key itself does not matter).
    explicit RS256Key(std::string kid = "test-key");
    static const RS256Key& Default();

    const std::string& kid() const { return kid_; }
    EVP_PKEY* key() const { return key_.get(); }

    // {"kty":"RSA","use":"sig","alg":"RS256","kid":...,"n":...,"e":...}
    nlohmann::json JWK() const;
    // {"keys":[JWK()]}
    std::string JWKS() const;
    std::string PublicKeyPEM() const;
    std::string PrivateKeyPEM() const;

    // A compact JWS: header {"alg":"RS256","typ":"JWT","kid":kid()} with
    // `headerExtra` merged over it, then the claims, signed with this key.
    std::string Sign(const nlohmann::json& claims, const nlohmann::json& headerExtra = {}) const;
    // Signs `signingInput` ("<header>.<payload>") and returns the base64url signature.
    std::string SignatureOf(const std::string& signingInput) const;
    // The raw signature of `input` under `alg`: RS256/384/512 (PKCS #1 v1.5)
    // or PS256/384/512 (PSS, salt as long as the hash).
    std::string RawSignature(const std::string& alg, const std::string& input) const;
    // The public modulus and exponent, unsigned big-endian.
    std::string Modulus() const;
    std::string Exponent() const;

private:
    std::string kid_;
    std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace tavrik::testing
