/*
 * Builds Crypto objects for tests by handing platform::NewLibraryCrypto a loader callback. One
 * loader returns a table whose entries point straight at the EVP, RAND, ERR, BN and OSSL_PARAM
 * functions this program links, so digests and signature checks run for real. The other loader
 * returns an error carrying the caller's reason instead of a table. NewLibraryCrypto decides when
 * the loader is called.
 */
#include "tests/support/fake_crypto.h"

#include "cli-common/platform/crypto_library.h"

namespace tavrik::testing {

namespace {

// The table of the linked library's functions.
const platform::CryptoApi& inProcessCryptoApi() {
    // A function-local static is built once on first use and lives until the program ends. The
    // pointer that the loader returns therefore stays valid for as long as any Crypto uses it.
    static const platform::CryptoApi api{
        .digest = &EVP_Digest,
        .sha256 = &EVP_sha256,
        .sha384 = &EVP_sha384,
        .sha512 = &EVP_sha512,
        .randBytes = &RAND_bytes,
        .errGetError = &ERR_get_error,
        .errErrorStringN = &ERR_error_string_n,
        .errClearError = &ERR_clear_error,
        .bnBin2bn = &BN_bin2bn,
        .bnFree = &BN_free,
        .paramBldNew = &OSSL_PARAM_BLD_new,
        .paramBldPushBN = &OSSL_PARAM_BLD_push_BN,
        .paramBldPushUtf8String = &OSSL_PARAM_BLD_push_utf8_string,
        .paramBldPushOctetString = &OSSL_PARAM_BLD_push_octet_string,
        .paramBldToParam = &OSSL_PARAM_BLD_to_param,
        .paramBldFree = &OSSL_PARAM_BLD_free,
        .paramFree = &OSSL_PARAM_free,
        .pkeyCtxNewFromName = &EVP_PKEY_CTX_new_from_name,
        .pkeyCtxNewFromPkey = &EVP_PKEY_CTX_new_from_pkey,
        .pkeyCtxFree = &EVP_PKEY_CTX_free,
        .pkeyFromdataInit = &EVP_PKEY_fromdata_init,
        .pkeyFromdata = &EVP_PKEY_fromdata,
        .pkeyPublicCheck = &EVP_PKEY_public_check,
        .pkeyFree = &EVP_PKEY_free,
        .pkeyCtxSetRsaPadding = &EVP_PKEY_CTX_set_rsa_padding,
        .pkeyCtxSetRsaPssSaltlen = &EVP_PKEY_CTX_set_rsa_pss_saltlen,
        .mdCtxNew = &EVP_MD_CTX_new,
        .mdCtxFree = &EVP_MD_CTX_free,
        .digestVerifyInit = &EVP_DigestVerifyInit,
        .digestVerify = &EVP_DigestVerify,
    };
    return api;
}

}  // namespace

// Each call makes a new Crypto, but all of them share the one static table.
std::shared_ptr<platform::Crypto> NewInProcessCrypto() {
    return platform::NewLibraryCrypto(
        []() -> Result<const platform::CryptoApi*> { return &inProcessCryptoApi(); });
}

// The reason is moved into the lambda, so the text lives as long as the loader does.
std::shared_ptr<platform::Crypto> NewUnloadableCrypto(std::string reason) {
    return platform::NewLibraryCrypto(
        [reason = std::move(reason)]() -> Result<const platform::CryptoApi*> {
            // Whenever the loader runs, it returns a fresh Error with the same text.
            return Error(reason);
        });
}

}  // namespace tavrik::testing
