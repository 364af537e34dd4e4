/*
 * Fills a CryptoApi table by opening a shared library with dlopen and looking up each function by
 * its exported name with dlsym. Each found symbol is cast to the exact pointer type its member
 * declares. Every name is looked up even after one is missing, but only the first missing name is
 * reported, and then the handle is closed and no table is returned. On success the handle is kept
 * open for the rest of the process, so the table's pointers stay valid.
 */
#include "cli-common/platform/crypto_library.h"

#include <dlfcn.h>

#include <string>
#include <type_traits>

namespace tavrik::platform {

Result<std::unique_ptr<const CryptoApi>> BindCryptoLibrary(const char* library) {
    // RTLD_LOCAL: libcurl's TLS stack may open the same library; both then
    // share one copy, and nothing of it leaks into the global namespace.
    void* lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        // dlerror can return null, hence the fallback text.
        const char* why = dlerror();
        return Error(std::string("cannot load ") + library + ": " + (why ? why : "unknown"));
    }
    auto api = std::make_unique<CryptoApi>();
    std::string missing;
    // Generic lambda: fn's deduced type is the member's own pointer type, so the cast converts the
    // symbol to exactly that; a missing symbol leaves the member null.
    auto bind = [&](auto& fn, const char* name) {
        void* sym = dlsym(lib, name);
        // Only the first missing name is kept; later lookups still run.
        if (sym == nullptr && missing.empty()) missing = name;
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(sym);
    };
    // Looked up first, so a library with none of these functions reports this name, e.g. libc.so.6
    // yields "missing EVP_Digest".
    bind(api->digest, "EVP_Digest");
    bind(api->sha256, "EVP_sha256");
    bind(api->sha384, "EVP_sha384");
    bind(api->sha512, "EVP_sha512");
    bind(api->randBytes, "RAND_bytes");
    bind(api->errGetError, "ERR_get_error");
    bind(api->errErrorStringN, "ERR_error_string_n");
    bind(api->errClearError, "ERR_clear_error");
    bind(api->bnBin2bn, "BN_bin2bn");
    bind(api->bnFree, "BN_free");
    bind(api->paramBldNew, "OSSL_PARAM_BLD_new");
    bind(api->paramBldPushBN, "OSSL_PARAM_BLD_push_BN");
    bind(api->paramBldPushUtf8String, "OSSL_PARAM_BLD_push_utf8_string");
    bind(api->paramBldPushOctetString, "OSSL_PARAM_BLD_push_octet_string");
    bind(api->paramBldToParam, "OSSL_PARAM_BLD_to_param");
    bind(api->paramBldFree, "OSSL_PARAM_BLD_free");
    bind(api->paramFree, "OSSL_PARAM_free");
    bind(api->pkeyCtxNewFromName, "EVP_PKEY_CTX_new_from_name");
    bind(api->pkeyCtxNewFromPkey, "EVP_PKEY_CTX_new_from_pkey");
    bind(api->pkeyCtxFree, "EVP_PKEY_CTX_free");
    bind(api->pkeyFromdataInit, "EVP_PKEY_fromdata_init");
    bind(api->pkeyFromdata, "EVP_PKEY_fromdata");
    bind(api->pkeyPublicCheck, "EVP_PKEY_public_check");
    bind(api->pkeyFree, "EVP_PKEY_free");
    bind(api->pkeyCtxSetRsaPadding, "EVP_PKEY_CTX_set_rsa_padding");
    bind(api->pkeyCtxSetRsaPssSaltlen, "EVP_PKEY_CTX_set_rsa_pss_saltlen");
    bind(api->mdCtxNew, "EVP_MD_CTX_new");
    bind(api->mdCtxFree, "EVP_MD_CTX_free");
    bind(api->digestVerifyInit, "EVP_DigestVerifyInit");
    bind(api->digestVerify, "EVP_DigestVerify");
    if (!missing.empty()) {
        // No partial table is returned: the handle is closed and every member that was bound is
        // discarded with api.
        dlclose(lib);
        return Error(std::string("cannot load ") + library + ": missing " + missing);
    }
    // The handle is not stored or closed, which keeps the library loaded so these pointers stay
    // valid.
    return std::unique_ptr<const CryptoApi>(std::move(api));
}

}  // namespace tavrik::platform
