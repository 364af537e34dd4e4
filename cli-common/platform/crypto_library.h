#pragma once
// The libcrypto functions behind platform::Crypto, as a table: bound with
// dlopen on first use for the program (so a command that never checks a
// token or signs in loads nothing), or filled from a copy linked in, as the
// tests do.

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <functional>
#include <memory>

#include "cli-common/platform/crypto.h"
#include "cli-common/utils/error.h"

namespace tavrik::platform {

// Each member has the type of the function it stands for, so a table filled
// from the library's own symbols cannot disagree with its headers.
struct CryptoApi {
    decltype(&::EVP_Digest) digest;
    decltype(&::EVP_sha256) sha256;
    decltype(&::EVP_sha384) sha384;
    decltype(&::EVP_sha512) sha512;
    decltype(&::RAND_bytes) randBytes;
    decltype(&::ERR_get_error) errGetError;
    decltype(&::ERR_error_string_n) errErrorStringN;
    decltype(&::ERR_clear_error) errClearError;
    decltype(&::BN_bin2bn) bnBin2bn;
    decltype(&::BN_free) bnFree;
    decltype(&::OSSL_PARAM_BLD_new) paramBldNew;
    decltype(&::OSSL_PARAM_BLD_push_BN) paramBldPushBN;
    decltype(&::OSSL_PARAM_BLD_push_utf8_string) paramBldPushUtf8String;
    decltype(&::OSSL_PARAM_BLD_push_octet_string) paramBldPushOctetString;
    decltype(&::OSSL_PARAM_BLD_to_param) paramBldToParam;
    decltype(&::OSSL_PARAM_BLD_free) paramBldFree;
    decltype(&::OSSL_PARAM_free) paramFree;
    decltype(&::EVP_PKEY_CTX_new_from_name) pkeyCtxNewFromName;
    decltype(&::EVP_PKEY_CTX_new_from_pkey) pkeyCtxNewFromPkey;
    decltype(&::EVP_PKEY_CTX_free) pkeyCtxFree;
    decltype(&::EVP_PKEY_fromdata_init) pkeyFromdataInit;
    decltype(&::EVP_PKEY_fromdata) pkeyFromdata;
    decltype(&::EVP_PKEY_public_check) pkeyPublicCheck;
    decltype(&::EVP_PKEY_free) pkeyFree;
    decltype(&::EVP_PKEY_CTX_set_rsa_padding) pkeyCtxSetRsaPadding;
    decltype(&::EVP_PKEY_CTX_set_rsa_pss_saltlen) pkeyCtxSetRsaPssSaltlen;
    decltype(&::EVP_MD_CTX_new) mdCtxNew;
    decltype(&::EVP_MD_CTX_free) mdCtxFree;
    decltype(&::EVP_DigestVerifyInit) digestVerifyInit;
    decltype(&::EVP_DigestVerify) digestVerify;
};

// Opens `library` and binds the table from it; the library stays loaded for
// the rest of the process.  Errors read "cannot load <library>: <why>".
Result<std::unique_ptr<const CryptoApi>> BindCryptoLibrary(const char* library);

// Supplies the table on the first call that needs it; it is asked once, and
// its answer (table or failure) holds for every later call.
using CryptoBinder = std::function<Result<const CryptoApi*>()>;

// A Crypto over the table `bind` supplies.
std::shared_ptr<Crypto> NewLibraryCrypto(CryptoBinder bind);

}  // namespace tavrik::platform
