#pragma once
// An RSA signing key for a fake identity service: its public half as a JSON
// Web Key Set, and RS256-signed JWTs with any claims.  Each system's own
// library makes and uses the key; nothing of it shows here.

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

    // {"kty":"RSA","use":"sig","alg":"RS256","kid":...,"n":...,"e":...}
    nlohmann::json JWK() const;
    // {"keys":[JWK()]}
    std::string JWKS() const;

    // A compact JWS: header {"alg":"RS256","typ":"JWT","kid":kid()} with
    // `headerExtra` merged over it, then the claims, signed with this key.
    std::string Sign(const nlohmann::json& claims, const nlohmann::json& headerExtra = {}) const;
    // Signs `signingInput` ("<header>.<payload>") and returns the base64url signature.
    std::string SignatureOf(const std::string& signingInput) const;
    // The raw signature of `input` under `alg`: RS256/384/512 (PKCS #1 v1.5)
    // or PS256/384/512 (PSS, salt as long as the hash).
    std::string RawSignature(const std::string& alg, const std::string& input) const;

    // The key's numbers, unsigned big-endian without leading zeros: the
    // public modulus and exponent, and the private exponent and the two
    // primes (for key sets that carry a private key).
    std::string Modulus() const;
    std::string Exponent() const;
    std::string PrivateExponent() const;
    std::string Prime1() const;
    std::string Prime2() const;

private:
    struct Impl;  // the system library's key
    std::string kid_;
    std::shared_ptr<const Impl> impl_;
};

}  // namespace tavrik::testing
