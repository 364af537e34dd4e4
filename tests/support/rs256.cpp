/*
 * Builds the parts of RS256Key that need no cryptographic library: a shared default key, its
 * public half as a JWK and a one-key JWKS, and compact JWTs. Sign encodes header and claims as
 * base64url, joins them with a dot, and passes that signing input to SignatureOf, which
 * base64url-encodes what RawSignature returns for "RS256".
 */
#include "tests/support/rs256.h"

#include "cli-common/text/base64.h"

// The parts that need no library; the key itself is made and used in
// rs256_openssl.cpp or windows/rs256_cng.cpp.

namespace tavrik::testing {

const RS256Key& RS256Key::Default() {
    // Generated on the first call only and never freed, so the reference stays valid even during
    // static destruction.
    static const RS256Key* key = new RS256Key("test-key");
    return *key;
}

nlohmann::json RS256Key::JWK() const {
    return {{"kty", "RSA"},
            {"use", "sig"},
            {"alg", "RS256"},
            {"kid", kid_},
            {"n", text::EncodeBase64URL(Modulus())},
            {"e", text::EncodeBase64URL(Exponent())}};
}

std::string RS256Key::JWKS() const {
    return nlohmann::json{{"keys", {JWK()}}}.dump();
}

std::string RS256Key::SignatureOf(const std::string& signingInput) const {
    return text::EncodeBase64URL(RawSignature("RS256", signingInput));
}

std::string RS256Key::Sign(const nlohmann::json& claims, const nlohmann::json& headerExtra) const {
    nlohmann::json header = {{"alg", "RS256"}, {"kid", kid_}, {"typ", "JWT"}};
    // Extra entries overwrite alg, kid or typ of the same name; a null or non-object headerExtra
    // adds nothing.
    if (headerExtra.is_object())
        for (const auto& [k, v] : headerExtra.items()) header[k] = v;
    std::string input =
        text::EncodeBase64URL(header.dump()) + "." + text::EncodeBase64URL(claims.dump());
    return input + "." + SignatureOf(input);
}

}  // namespace tavrik::testing
