/*
 * Implements Crypto over a CryptoApi function table that a CryptoBinder supplies on the first call
 * that needs it. LibraryCrypto asks the binder once under std::call_once and keeps either the
 * table or the failure, so every later call gets the same table or the same error. RSA keys are
 * built from modulus and exponent through an OSSL_PARAM builder into a LibraryRsaKey, which keeps
 * the table it was made with, so VerifyRsa needs no binding of its own. EC points are checked by
 * building a temporary key and running the library's public-key check, and the thread's error
 * queue is emptied after each library failure.
 */
#include "cli-common/platform/crypto.h"

#include <openssl/core_names.h>

#include <algorithm>
#include <climits>
#include <mutex>

#include "cli-common/platform/crypto_library.h"

namespace tavrik::platform {

const Error ErrUnusableKey("unusable key");

namespace {

constexpr const char* kCryptoLibrary = "libcrypto.so.3";

// Views the text's bytes as unsigned, the type the library's buffer parameters take; nothing is
// copied, so the view must outlive the call.
const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// The library's reason for the failure just seen.  The error queue is the
// thread's, shared with libcurl's TLS when both use one copy, so it is left
// empty.
std::string failureText(const CryptoApi& api) {
    // Used as the reason when the queue holds no error code.
    char why[256] = "unknown error";
    // errGetError takes the oldest queued code, and errErrorStringN writes at most sizeof why
    // bytes, so a long reason is cut to 255 characters plus the terminator.
    if (unsigned long code = api.errGetError(); code != 0)
        api.errErrorStringN(code, why, sizeof why);
    // Later codes from the same failure are dropped, so they cannot be read as the reason for an
    // unrelated failure further on.
    api.errClearError();
    return why;
}

// Owns one EVP_PKEY and frees it on destruction; copying is deleted so it is freed exactly once.
// The table is held by reference and must outlive the key, which NewSystemCrypto's process-long
// table does.
class LibraryRsaKey final : public RsaPublicKey {
public:
    LibraryRsaKey(const CryptoApi& api, EVP_PKEY* key, std::size_t size)
        : api_(api), key_(key), size_(size) {}
    ~LibraryRsaKey() override { api_.pkeyFree(key_); }
    LibraryRsaKey(const LibraryRsaKey&) = delete;
    LibraryRsaKey& operator=(const LibraryRsaKey&) = delete;
    EVP_PKEY* get() const { return key_; }
    const CryptoApi& api() const { return api_; }
    // The modulus's size in bytes.
    std::size_t size() const { return size_; }

private:
    const CryptoApi& api_;
    EVP_PKEY* key_;
    // Modulus length in bytes with leading zero bytes stripped, as RsaKey computes it; VerifyRsa
    // compares signature lengths against it.
    std::size_t size_;
};

// A public key of `type` from the parameters `bld` holds; null when they do
// not make one.
EVP_PKEY* keyFromParams(const CryptoApi& api, const char* type, OSSL_PARAM_BLD* bld) {
    // A null parameter array, like a null context, skips the build and leaves pkey null; the
    // builder stays the caller's to free.
    OSSL_PARAM* params = api.paramBldToParam(bld);
    EVP_PKEY_CTX* ctx = api.pkeyCtxNewFromName(nullptr, type, nullptr);
    EVP_PKEY* pkey = nullptr;
    // EVP_PKEY_PUBLIC_KEY asks only for the public half, so no private parts are needed.
    if (params != nullptr && ctx != nullptr && api.pkeyFromdataInit(ctx) == 1)
        api.pkeyFromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params);
    // Both are released whether or not a key was made.
    api.pkeyCtxFree(ctx);
    api.paramFree(params);
    return pkey;
}

EVP_PKEY* rsaFromParts(const CryptoApi& api, std::string_view n, std::string_view e) {
    // bnBin2bn takes its length as an int, so longer inputs are refused here instead of being cut
    // short by the cast.
    if (n.size() > INT_MAX || e.size() > INT_MAX) return nullptr;
    BIGNUM* bn = api.bnBin2bn(bytes(n), static_cast<int>(n.size()), nullptr);
    BIGNUM* be = api.bnBin2bn(bytes(e), static_cast<int>(e.size()), nullptr);
    OSSL_PARAM_BLD* bld = api.paramBldNew();
    EVP_PKEY* key = nullptr;
    // The pushes run only when every allocation succeeded, and && stops at the first failed step,
    // leaving key null; all three objects are freed below on every path.
    if (bn != nullptr && be != nullptr && bld != nullptr &&
        api.paramBldPushBN(bld, OSSL_PKEY_PARAM_RSA_N, bn) == 1 &&
        api.paramBldPushBN(bld, OSSL_PKEY_PARAM_RSA_E, be) == 1)
        key = keyFromParams(api, "RSA", bld);
    api.paramBldFree(bld);
    api.bnFree(bn);
    api.bnFree(be);
    return key;
}

// The point is pushed with its explicit length, so zero bytes inside it are kept.
bool pointValid(const CryptoApi& api, const char* group, const std::string& point) {
    OSSL_PARAM_BLD* bld = api.paramBldNew();
    EVP_PKEY* key = nullptr;
    if (bld != nullptr &&
        api.paramBldPushUtf8String(bld, OSSL_PKEY_PARAM_GROUP_NAME, group, 0) == 1 &&
        api.paramBldPushOctetString(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) == 1)
        key = keyFromParams(api, "EC", bld);
    api.paramBldFree(bld);
    bool ok = false;
    if (key != nullptr) {
        // ok is true only when a key was built and the library's public-key check on it returns 1;
        // no key, no context or any other result gives false.
        EVP_PKEY_CTX* ctx = api.pkeyCtxNewFromPkey(nullptr, key, nullptr);
        ok = ctx != nullptr && api.pkeyPublicCheck(ctx) == 1;
        api.pkeyCtxFree(ctx);
        api.pkeyFree(key);
    }
    return ok;
}

// The trailing null is reached only for a value outside the three enumerators.
const EVP_MD* digestOf(const CryptoApi& api, HashAlgorithm hash) {
    switch (hash) {
        case HashAlgorithm::Sha256:
            return api.sha256();
        case HashAlgorithm::Sha384:
            return api.sha384();
        case HashAlgorithm::Sha512:
            return api.sha512();
    }
    return nullptr;
}

// 1 when the signature matches, 0 when it does not, below 0 when the check
// could not be made.
int digestVerify(const CryptoApi& api, EVP_PKEY* key, const EVP_MD* md, RsaPadding padding,
                 std::string_view message, std::string_view signature) {
    EVP_MD_CTX* ctx = api.mdCtxNew();
    EVP_PKEY_CTX* pctx = nullptr;
    // Starts at -1 so that any failed setup step reports that the check could not be made.
    int result = -1;
    // digestVerifyInit hands back pctx, the key context belonging to ctx; it is not freed here
    // because it goes with ctx.
    bool ready = ctx != nullptr && api.digestVerifyInit(ctx, &pctx, md, nullptr, key) == 1;
    // PSS must be switched on in that key context; RSA_PSS_SALTLEN_AUTO has the library take the
    // salt length from the signature. PKCS#1 v1.5 is left at the key's default padding.
    if (ready && padding == RsaPadding::Pss)
        ready = api.pkeyCtxSetRsaPadding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
                api.pkeyCtxSetRsaPssSaltlen(pctx, RSA_PSS_SALTLEN_AUTO) == 1;
    // Only a fully prepared context verifies; the library's 1, 0 or negative result is returned as
    // is for the caller to tell apart.
    if (ready)
        result = api.digestVerify(ctx, bytes(signature), signature.size(), bytes(message),
                                  message.size());
    api.mdCtxFree(ctx);
    return result;
}

// Binds lazily: every method except VerifyRsa first asks bound() for the table and returns the
// cached failure when binding failed.
class LibraryCrypto final : public Crypto {
public:
    explicit LibraryCrypto(CryptoBinder bind) : bind_(std::move(bind)) {}

    Result<std::string> Sha256(std::string_view data) override {
        auto api = bound();
        if (!api) return api.error();
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        // The digest's length comes back in size, 32 for SHA-256, so the returned string holds
        // exactly the digest bytes.
        if ((*api)->digest(data.data(), data.size(), md, &size, (*api)->sha256(), nullptr) != 1)
            return Error("SHA-256: " + failureText(**api));
        return std::string(reinterpret_cast<const char*>(md), size);
    }

    Error RandomBytes(unsigned char* out, std::size_t size) override {
        auto api = bound();
        if (!api) return api.error();
        // The library takes an int count, so the request is fed in chunks of at most INT_MAX: a
        // size of INT_MAX + 10 makes two calls, INT_MAX then 10. A size of zero skips the loop and
        // succeeds without touching out.
        while (size > 0) {
            int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
            if ((*api)->randBytes(out, chunk) != 1) return Error(failureText(**api));
            out += chunk;
            size -= static_cast<std::size_t>(chunk);
        }
        return {};
    }

    Result<std::shared_ptr<const RsaPublicKey>> RsaKey(std::string_view n,
                                                       std::string_view e) override {
        auto api = bound();
        if (!api) return api.error();
        EVP_PKEY* key = rsaFromParts(**api, n, e);
        // Every failure to build is reported as ErrUnusableKey, so the queue is emptied directly
        // instead of through failureText.
        if (key == nullptr) {
            (*api)->errClearError();
            return ErrUnusableKey;
        }
        // Leading zero bytes do not count: a 257-byte n beginning with one 0x00 gives 256.
        const std::size_t size = n.size() - std::min(n.find_first_not_of('\0'), n.size());
        // The new key keeps the bound table, which VerifyRsa later uses without calling bound().
        return std::shared_ptr<const RsaPublicKey>(
            std::make_shared<LibraryRsaKey>(**api, key, size));
    }

    Result<bool> VerifyRsa(const RsaPublicKey& key, HashAlgorithm hash, RsaPadding padding,
                           std::string_view message, std::string_view signature) override {
        // A key of any other RsaPublicKey type carries no EVP_PKEY here, so it is refused with an
        // error, not with false.
        const auto* own = dynamic_cast<const LibraryRsaKey*>(&key);
        if (own == nullptr) return Error("the key was not made by this library");
        // A signature is exactly as long as the modulus (RFC 8017, 8.2.2):
        // the library would take one without its leading zero bytes.
        if (signature.size() != own->size()) return false;
        const CryptoApi& api = own->api();
        int result =
            digestVerify(api, own->get(), digestOf(api, hash), padding, message, signature);
        if (result == 1) return true;
        // Runs for both 0 and negative results, so the queue is emptied whenever the signature did
        // not verify; the text is used only when the check could not be made.
        std::string why = failureText(api);
        if (result == 0) return false;
        return Error("verifying the signature: " + why);
    }

    Result<bool> IsPointOnCurve(Curve curve, std::string_view x, std::string_view y) override {
        auto api = bound();
        if (!api) return api.error();
        static const struct {
            const char* group;
            std::size_t size;
        } curves[] = {{"P-256", 32}, {"P-384", 48}, {"P-521", 66}};
        const auto& c = curves[static_cast<int>(curve)];
        // Coordinates of any other length are answered false without calling the library, e.g.
        // 31-byte coordinates for P256.
        if (x.size() != c.size || y.size() != c.size) return false;
        // The 0x04 prefix marks the uncompressed encoding, x then y, of a public point.
        std::string point = "\x04" + std::string(x) + std::string(y);
        bool ok = pointValid(**api, c.group, point);
        (*api)->errClearError();
        return ok;
    }

private:
    Result<const CryptoApi*> bound() {
        // Concurrent first calls wait for the one run of the binder; after it, api_ and failure_
        // are only read.
        std::call_once(once_, [this] {
            auto api = bind_();
            if (api)
                api_ = *api;
            else
                failure_ = api.error();
        });
        // A failed bind is returned to every caller from then on, and the binder is never asked
        // again.
        if (failure_) return failure_;
        return api_;
    }

    CryptoBinder bind_;
    std::once_flag once_;
    const CryptoApi* api_ = nullptr;
    Error failure_;
};

}  // namespace

std::shared_ptr<Crypto> NewLibraryCrypto(CryptoBinder bind) {
    return std::make_shared<LibraryCrypto>(std::move(bind));
}

std::shared_ptr<Crypto> NewSystemCrypto() {
    return NewLibraryCrypto([]() -> Result<const CryptoApi*> {
        // One binding for the process, whichever Crypto asks first.
        static const auto bound = BindCryptoLibrary(kCryptoLibrary);
        if (!bound) return bound.error();
        return bound->get();
    });
}

}  // namespace tavrik::platform
