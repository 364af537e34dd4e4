// RS256Key over the OpenSSL that the Linux test programs link.

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/rs256.h"

namespace tavrik::testing {

// Owns the EVP_PKEY and frees it once; copying is deleted, and RS256Key shares the key through a
// shared_ptr to const.
struct RS256Key::Impl {
    EVP_PKEY* key = nullptr;
    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() { EVP_PKEY_free(key); }
};

namespace {

// Any OpenSSL failure aborts the test program with a message on stderr instead of returning an
// error.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "RS256 test key: %s failed\n", what);
        std::abort();
    }
}

// Copies one RSA parameter out as a BIGNUM, then writes it big-endian in BN_num_bytes bytes, which
// drops leading zeros; BN_clear_free wipes the copy before freeing it.
std::string bignumBytes(EVP_PKEY* key, const char* param) {
    BIGNUM* bn = nullptr;
    check(EVP_PKEY_get_bn_param(key, param, &bn) == 1, "reading the key");
    std::string out(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
    BN_clear_free(bn);
    return out;
}

}  // namespace

RS256Key::RS256Key(std::string kid) : kid_(std::move(kid)) {
    auto impl = std::make_shared<Impl>();
    impl->key = EVP_RSA_gen(2048);
    check(impl->key != nullptr, "key generation");
    impl_ = std::move(impl);
}

std::string RS256Key::RawSignature(const std::string& alg, const std::string& input) const {
    // The hash follows the suffix only: "PS384" gives SHA-384, while any name not ending in 256 or
    // 384 gets SHA-512.
    const EVP_MD* md = alg.ends_with("256")   ? EVP_sha256()
                       : alg.ends_with("384") ? EVP_sha384()
                                              : EVP_sha512();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    check(EVP_DigestSignInit(ctx, &pctx, md, nullptr, impl_->key) == 1, "sign init");
    // Only PS names switch to PSS, with a salt as long as the digest; every other name keeps the
    // default PKCS #1 v1.5 padding.
    if (alg.starts_with("PS"))
        check(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
                  EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1,
              "PSS padding");
    std::size_t len = 0;
    auto in = reinterpret_cast<const unsigned char*>(input.data());
    // The first call, with no output buffer, only reports the largest possible length; the second
    // writes the signature and sets len to its real size, hence the resize.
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
    return bignumBytes(impl_->key, OSSL_PKEY_PARAM_RSA_N);
}

std::string RS256Key::Exponent() const {
    return bignumBytes(impl_->key, OSSL_PKEY_PARAM_RSA_E);
}

std::string RS256Key::PrivateExponent() const {
    return bignumBytes(impl_->key, OSSL_PKEY_PARAM_RSA_D);
}

std::string RS256Key::Prime1() const {
    return bignumBytes(impl_->key, OSSL_PKEY_PARAM_RSA_FACTOR1);
}

std::string RS256Key::Prime2() const {
    return bignumBytes(impl_->key, OSSL_PKEY_PARAM_RSA_FACTOR2);
}

}  // namespace tavrik::testing
