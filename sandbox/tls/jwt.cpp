/*
 * Signs claims as compact RS256 tokens, publishes the matching public key as a JSON key set, and
 * checks tokens against the same key. The key id is computed once in the constructor and appears
 * in every signed header and key set entry. Verify checks in a fixed order: shape and base64url,
 * then header alg and kid, then the signature over the encoded header and payload, and only then
 * the claims and their integer exp. The first failing step returns an error with its own message.
 */
#include "sandbox/tls/jwt.h"

#include <openssl/core_names.h>
#include <openssl/x509.h>

#include "cli-common/text/base64.h"
#include "sandbox/tls/crypto.h"

namespace tavrik::sandbox::tls {

namespace {

std::string bignum(EVP_PKEY* key, const char* param) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, param, &bn) != 1) return "";
    // BN_num_bytes gives the minimal big-endian length, so an exponent of 65537 becomes 3 bytes,
    // which encode as "AQAB". A failed lookup returns an empty string.
    std::string out(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
    BN_free(bn);
    return out;
}

std::string publicDer(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    int n = i2d_PUBKEY(key, &der);
    if (n <= 0) return "";
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    return out;
}

nlohmann::json parseObject(const std::string& bytes) {
    auto j = nlohmann::json::parse(bytes, nullptr, false);
    // Parsing with exceptions off yields a discarded value on bad input. That value, and any
    // non-object, becomes null, which the callers test with is_null.
    return j.is_object() ? j : nlohmann::json();
}

}  // namespace

TokenSigner::TokenSigner(std::shared_ptr<EVP_PKEY> key)
    : key_(std::move(key)),
      kid_(text::EncodeBase64URL(Sha256(publicDer(key_.get()))).substr(0, 16)) {}

std::string TokenSigner::Sign(const nlohmann::json& claims) const {
    nlohmann::json header = {{"alg", "RS256"}, {"kid", kid_}, {"typ", "JWT"}};
    std::string input = text::EncodeBase64URL(header.dump()) + "." +
                        text::EncodeBase64URL(
                            claims.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t len = 0;
    auto in = reinterpret_cast<const unsigned char*>(input.data());
    std::string sig;
    // The first EVP_DigestSign call only reports the maximum signature length. The second writes
    // the signature and sets len to the actual size, which the final resize keeps. On any failure
    // the token ends with an empty signature part.
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key_.get()) == 1 &&
        EVP_DigestSign(ctx, nullptr, &len, in, input.size()) == 1) {
        sig.resize(len);
        if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len, in,
                           input.size()) != 1)
            len = 0;
        sig.resize(len);
    }
    EVP_MD_CTX_free(ctx);
    return input + "." + text::EncodeBase64URL(sig);
}

nlohmann::json TokenSigner::KeySet() const {
    nlohmann::json jwk = {{"kty", "RSA"},
                          {"use", "sig"},
                          {"alg", "RS256"},
                          {"kid", kid_},
                          {"n", text::EncodeBase64URL(bignum(key_.get(), OSSL_PKEY_PARAM_RSA_N))},
                          {"e", text::EncodeBase64URL(bignum(key_.get(), OSSL_PKEY_PARAM_RSA_E))}};
    return {{"keys", nlohmann::json::array({jwk})}};
}

Result<nlohmann::json> TokenSigner::Verify(const std::string& token,
                                           std::int64_t nowSeconds) const {
    auto dot1 = token.find('.');
    // A valid token has exactly two dots. A third dot, or fewer than two, is rejected before
    // anything is decoded.
    auto dot2 = dot1 == std::string::npos ? dot1 : token.find('.', dot1 + 1);
    if (dot2 == std::string::npos || token.find('.', dot2 + 1) != std::string::npos)
        return Error("not a JSON Web Token");
    auto headerBytes = text::DecodeBase64URL(std::string_view(token).substr(0, dot1));
    auto payloadBytes =
        text::DecodeBase64URL(std::string_view(token).substr(dot1 + 1, dot2 - dot1 - 1));
    auto sig = text::DecodeBase64URL(std::string_view(token).substr(dot2 + 1));
    if (!headerBytes || !payloadBytes || !sig) return Error("not a JSON Web Token");
    auto header = parseObject(*headerBytes);
    if (header.is_null()) return Error("not a JSON Web Token");
    // value() would throw on a member of another type.
    auto member = [&](const char* key) {
        auto it = header.find(key);
        return it != header.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // member returns "" for a missing or non-string value, so such headers fail these comparisons
    // with the same messages as wrong values.
    if (member("alg") != "RS256") return Error("token algorithm is not RS256");
    if (member("kid") != kid_) return Error("token was signed with an unknown key");

    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool good =
        EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key_.get()) == 1 &&
        EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                         reinterpret_cast<const unsigned char*>(token.data()), dot2) == 1;
    EVP_MD_CTX_free(ctx);
    if (!good) return Error("token signature is invalid");

    auto claims = parseObject(*payloadBytes);
    if (claims.is_null()) return Error("token claims are not a JSON object");
    auto exp = claims.find("exp");
    // A fractional or string exp is treated as absent.
    if (exp == claims.end() || !exp->is_number_integer()) return Error("token has no expiry");
    // An exp equal to nowSeconds already counts as expired.
    if (exp->get<std::int64_t>() <= nowSeconds) return Error("token has expired");
    return claims;
}

}  // namespace tavrik::sandbox::tls
