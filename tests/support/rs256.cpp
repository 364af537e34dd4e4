#include "tests/support/rs256.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstdlib>

#include "cli-common/text/base64.h"

namespace tavrik::testing {

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "RS256 test key: %s failed\n", what);
        std::abort();
    }
}

std::string bignumBytes(EVP_PKEY* key, const char* param) {
    BIGNUM* bn = nullptr;
    check(EVP_PKEY_get_bn_param(key, param, &bn) == 1, "reading the key");
    std::string out(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
    BN_free(bn);
    return out;
}

std::string bioText(BIO* b) {
    char* data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(b);
    return out;
}

}  // namespace

RS256Key::RS256Key(std::string kid) : kid_(std::move(kid)) {
    EVP_PKEY* k = EVP_RSA_gen(2048);
    check(k != nullptr, "key generation");
    key_.reset(k, EVP_PKEY_free);
}

const RS256Key& RS256Key::Default() {
    static const RS256Key* key = new RS256Key("test-key");
    return *key;
}

nlohmann::json RS256Key::JWK() const {
    return {{"kty", "RSA"},
            {"use", "sig"},
            {"alg", "RS256"},
            {"kid", kid_},
            {"n", text::EncodeBase64URL(bignumBytes(key_.get(), OSSL_PKEY_PARAM_RSA_N))},
            {"e", text::EncodeBase64URL(bignumBytes(key_.get(), OSSL_PKEY_PARAM_RSA_E))}};
}

std::string RS256Key::JWKS() const {
    return nlohmann::json{{"keys", {JWK()}}}.dump();
}

std::string RS256Key::PublicKeyPEM() const {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(b, key_.get());
    return bioText(b);
}

std::string RS256Key::PrivateKeyPEM() const {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
    return bioText(b);
}

std::string RS256Key::SignatureOf(const std::string& signingInput) const {
    return text::EncodeBase64URL(RawSignature("RS256", signingInput));
}

std::string RS256Key::RawSignature(const std::string& alg, const std::string& input) const {
    const EVP_MD* md = alg.ends_with("256")   ? EVP_sha256()
                       : alg.ends_with("384") ? EVP_sha384()
                                              : EVP_sha512();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    check(EVP_DigestSignInit(ctx, &pctx, md, nullptr, key_.get()) == 1, "sign init");
    if (alg.starts_with("PS"))
        check(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
                  EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1,
              "PSS padding");
    std::size_t len = 0;
    auto in = reinterpret_cast<const unsigned char*>(input.data());
    check(EVP_DigestSign(ctx, nullptr, &len, in, input.size()) == 1, "signing");
    std::string sig(len, '\0');
    check(EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len, in,
                         input.size()) == 1,
          "signing");
    EVP_MD_CTX_free(ctx);
    sig.resize(len);
    return sig;
}

std::string RS256Key::Modulus() const {
    return bignumBytes(key_.get(), OSSL_PKEY_PARAM_RSA_N);
}

std::string RS256Key::Exponent() const {
    return bignumBytes(key_.get(), OSSL_PKEY_PARAM_RSA_E);
}

std::string RS256Key::Sign(const nlohmann::json& claims, const nlohmann::json& headerExtra) const {
    nlohmann::json header = {{"alg", "RS256"}, {"kid", kid_}, {"typ", "JWT"}};
    if (headerExtra.is_object())
        for (const auto& [k, v] : headerExtra.items()) header[k] = v;
    std::string input =
        text::EncodeBase64URL(header.dump()) + "." + text::EncodeBase64URL(claims.dump());
    return input + "." + SignatureOf(input);
}

}  // namespace tavrik::testing
