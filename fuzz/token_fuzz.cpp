// Token and key-set validation.  The first byte picks the reader:
//   0  a signed token as received (compact or JSON form), verified with a key
//   1  a claim set, signed here with that key: it verifies exactly when the
//      claims decode
//   2  a key set document, searched for a key id
//   3  a token-endpoint answer, 4  a legacy login answer
//   5  base64url: decoding what was encoded gives the bytes back

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "cli-common/auth/corvane/credentials.h"
#include "cli-common/auth/corvane/jwt.h"
#include "cli-common/auth/corvane/token.h"
#include "cli-common/platform/crypto.h"
#include "cli-common/text/base64.h"
#include "fuzz/fuzz_util.h"

using namespace tavrik;

namespace {

EVP_PKEY* signingKey() {
    static EVP_PKEY* key = EVP_RSA_gen(2048);
    return key;
}

// The tool's own cryptography, bound as the program binds it.
platform::Crypto& crypto() {
    static const auto c = platform::NewSystemCrypto();
    return *c;
}

std::string keyPart(const char* name) {
    BIGNUM* bn = nullptr;
    FUZZ_CHECK(EVP_PKEY_get_bn_param(signingKey(), name, &bn) == 1);
    std::string out(static_cast<size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
    BN_free(bn);
    return out;
}

// The public half of signingKey(), as the tool holds it.
const platform::RsaPublicKey& verifyingKey() {
    static const auto key = [] {
        auto k = crypto().RsaKey(keyPart(OSSL_PKEY_PARAM_RSA_N), keyPart(OSSL_PKEY_PARAM_RSA_E));
        FUZZ_CHECK(k.ok());
        return *k;
    }();
    return *key;
}

std::string signRS256(const std::string& payload) {
    const std::string input = text::EncodeBase64URL(R"({"alg":"RS256","kid":"k1"})") + "." +
                              text::EncodeBase64URL(payload);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t len = 0;
    FUZZ_CHECK(EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, signingKey()) == 1);
    FUZZ_CHECK(EVP_DigestSign(ctx, nullptr, &len,
                              reinterpret_cast<const unsigned char*>(input.data()),
                              input.size()) == 1);
    std::string sig(len, '\0');
    FUZZ_CHECK(EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                              reinterpret_cast<const unsigned char*>(input.data()),
                              input.size()) == 1);
    EVP_MD_CTX_free(ctx);
    sig.resize(len);
    return input + "." + text::EncodeBase64URL(sig);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string in(fuzz::asText(data + 1, size - 1));
    switch (data[0] % 6) {
        case 0: {
            auto token = corvane::parseSigned(in);
            if (token.ok()) (void)corvane::verifyClaims(crypto(), *token, verifyingKey());
            break;
        }
        case 1: {
            auto token = corvane::parseSigned(signRS256(in));
            FUZZ_CHECK(token.ok());
            FUZZ_CHECK(token->keyID == "k1");
            FUZZ_CHECK(token->payload == in);
            auto claims = corvane::verifyClaims(crypto(), *token, verifyingKey());
            FUZZ_CHECK(claims.ok() == corvane::decodeClaims(in).ok());
            break;
        }
        case 2:
            (void)corvane::selectKeyFromJWKS(crypto(), "k1", in);
            break;
        case 3:
            (void)corvane::decodeLoginResponse(in);
            break;
        case 4:
            (void)corvane::decodeLoginResponseLegacy(in);
            break;
        default: {
            auto back = text::DecodeBase64URL(text::EncodeBase64URL(in));
            FUZZ_CHECK(back.ok() && *back == in);
            (void)text::DecodeBase64URL(in);
            break;
        }
    }
    return 0;
}
