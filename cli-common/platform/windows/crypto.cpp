// CNG behind the Crypto interface.  Algorithm providers are opened for each
// call: the calls are few (a sign-in, a token check) and this keeps the
// adapter free of shared state.

#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "cli-common/platform/crypto.h"
#include "cli-common/platform/windows/curve.h"

namespace tavrik::platform {

const Error ErrUnusableKey("unusable key");

namespace {

std::string statusText(NTSTATUS status) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(status));
    return std::string("status ") + buf;
}

Error cngError(const char* what, NTSTATUS status) {
    return Error(std::string(what) + ": " + statusText(status));
}

class Provider {
public:
    explicit Provider(const wchar_t* algorithm) {
        status_ = BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, 0);
        if (!BCRYPT_SUCCESS(status_)) handle_ = nullptr;
    }
    ~Provider() {
        if (handle_) BCryptCloseAlgorithmProvider(handle_, 0);
    }
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;
    BCRYPT_ALG_HANDLE get() const { return handle_; }
    NTSTATUS status() const { return status_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
    NTSTATUS status_ = 0;
};

const wchar_t* hashName(HashAlgorithm hash) {
    switch (hash) {
        case HashAlgorithm::Sha256:
            return BCRYPT_SHA256_ALGORITHM;
        case HashAlgorithm::Sha384:
            return BCRYPT_SHA384_ALGORITHM;
        case HashAlgorithm::Sha512:
            return BCRYPT_SHA512_ALGORITHM;
    }
    return BCRYPT_SHA256_ALGORITHM;
}

std::size_t hashSize(HashAlgorithm hash) {
    switch (hash) {
        case HashAlgorithm::Sha256:
            return 32;
        case HashAlgorithm::Sha384:
            return 48;
        case HashAlgorithm::Sha512:
            return 64;
    }
    return 32;
}

// The digest of the pieces of `data` in turn.
Result<std::string> digest(HashAlgorithm hash, std::initializer_list<std::string_view> data) {
    Provider alg(hashName(hash));
    if (!alg.get()) return cngError("hash", alg.status());
    BCRYPT_HASH_HANDLE h = nullptr;
    NTSTATUS st = BCryptCreateHash(alg.get(), &h, nullptr, 0, nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(st)) return cngError("hash", st);
    std::string out(hashSize(hash), '\0');
    for (std::string_view piece : data) {
        if (!BCRYPT_SUCCESS(st)) break;
        auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(piece.data()));
        st = BCryptHashData(h, bytes, static_cast<ULONG>(piece.size()), 0);
    }
    if (BCRYPT_SUCCESS(st))
        st = BCryptFinishHash(h, reinterpret_cast<PUCHAR>(out.data()),
                              static_cast<ULONG>(out.size()), 0);
    BCryptDestroyHash(h);
    if (!BCRYPT_SUCCESS(st)) return cngError("hash", st);
    return out;
}

std::string_view withoutLeadingZeros(std::string_view bytes) {
    while (!bytes.empty() && bytes.front() == '\0') bytes.remove_prefix(1);
    return bytes;
}

struct KeyDeleter {
    void operator()(void* key) const { BCryptDestroyKey(static_cast<BCRYPT_KEY_HANDLE>(key)); }
};
using KeyHandle = std::unique_ptr<void, KeyDeleter>;

// A public key kept as its blob, and imported afresh for each check: Wine's
// CNG refuses a valid PKCS #1 v1.5 signature on a key handle that has
// checked a PSS one, while a key set's key may serve both kinds.
class CngRsaKey : public RsaPublicKey {
public:
    // Owns the provider the key is imported with: a key may not outlive it.
    CngRsaKey(std::unique_ptr<Provider> alg, std::string blob, std::size_t size)
        : alg_(std::move(alg)), blob_(std::move(blob)), size_(size) {}
    CngRsaKey(const CngRsaKey&) = delete;
    CngRsaKey& operator=(const CngRsaKey&) = delete;

    // A handle on the key; nothing when the system refuses the values.
    KeyHandle import() const {
        BCRYPT_KEY_HANDLE key = nullptr;
        std::string blob = blob_;
        NTSTATUS st = BCryptImportKeyPair(alg_->get(), nullptr, BCRYPT_RSAPUBLIC_BLOB, &key,
                                          reinterpret_cast<PUCHAR>(blob.data()),
                                          static_cast<ULONG>(blob.size()), 0);
        return KeyHandle(BCRYPT_SUCCESS(st) ? key : nullptr);
    }
    // The modulus's size in bytes.
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<Provider> alg_;
    std::string blob_;
    std::size_t size_;
};

// The salt length an EMSA-PSS encoding carries (after the zeros and the 0x01
// that end the padding), or nothing when `em` is not such an encoding.
Result<std::optional<std::size_t>> pssSaltLength(HashAlgorithm hash, std::string_view em,
                                                 std::size_t modulusBits) {
    const std::size_t hLen = hashSize(hash);
    if (em.size() < hLen + 2 || static_cast<unsigned char>(em.back()) != 0xBC)
        return std::optional<std::size_t>();
    const std::size_t dbLen = em.size() - hLen - 1;
    std::string_view h = em.substr(dbLen, hLen);
    std::string db(em.substr(0, dbLen));
    // MGF1 over the hash, counter appended big-endian.
    for (std::uint32_t counter = 0, at = 0; at < dbLen; ++counter) {
        const char c[4] = {static_cast<char>(counter >> 24), static_cast<char>(counter >> 16),
                           static_cast<char>(counter >> 8), static_cast<char>(counter)};
        auto mask = digest(hash, {h, std::string_view(c, 4)});
        if (!mask) return mask.error();
        for (std::size_t i = 0; i < hLen && at < dbLen; ++i, ++at) db[at] ^= (*mask)[i];
    }
    const std::size_t unusedBits = 8 * em.size() - (modulusBits - 1);
    if (unusedBits < 8) db[0] = static_cast<char>(db[0] & (0xFF >> unusedBits));
    std::size_t i = 0;
    while (i < db.size() && db[i] == '\0') ++i;
    if (i == db.size() || db[i] != '\x01') return std::optional<std::size_t>();
    return std::optional<std::size_t>(db.size() - i - 1);
}

class CngCrypto : public Crypto {
public:
    Result<std::string> Sha256(std::string_view data) override {
        return digest(HashAlgorithm::Sha256, {data});
    }

    Error RandomBytes(unsigned char* out, std::size_t size) override {
        while (size > 0) {
            const ULONG n = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
            NTSTATUS st = BCryptGenRandom(nullptr, out, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
            if (!BCRYPT_SUCCESS(st)) return cngError("random", st);
            out += n;
            size -= n;
        }
        return {};
    }

    Result<std::shared_ptr<const RsaPublicKey>> RsaKey(std::string_view n,
                                                       std::string_view e) override {
        n = withoutLeadingZeros(n);
        e = withoutLeadingZeros(e);
        if (n.empty() || e.empty()) return ErrUnusableKey;
        BCRYPT_RSAKEY_BLOB head{};
        head.Magic = BCRYPT_RSAPUBLIC_MAGIC;
        head.BitLength = static_cast<ULONG>(8 * n.size() - leadingZeroBits(n[0]));
        head.cbPublicExp = static_cast<ULONG>(e.size());
        head.cbModulus = static_cast<ULONG>(n.size());
        std::string blob(reinterpret_cast<const char*>(&head), sizeof head);
        blob.append(e);
        blob.append(n);
        auto alg = std::make_unique<Provider>(BCRYPT_RSA_ALGORITHM);
        if (!alg->get()) return cngError("rsa key", alg->status());
        auto key = std::make_shared<CngRsaKey>(std::move(alg), std::move(blob), n.size());
        // The system refuses values that make no key.
        if (!key->import()) return ErrUnusableKey;
        return std::shared_ptr<const RsaPublicKey>(std::move(key));
    }

    Result<bool> VerifyRsa(const RsaPublicKey& key, HashAlgorithm hash, RsaPadding padding,
                           std::string_view message, std::string_view signature) override {
        const auto* rsa = dynamic_cast<const CngRsaKey*>(&key);
        if (rsa == nullptr) return Error("rsa verify: not a key of this adapter");
        // A signature is exactly as long as the modulus (RFC 8017, 8.2.2).
        if (signature.size() != rsa->size()) return false;
        auto hashed = digest(hash, {message});
        if (!hashed) return hashed.error();
        const KeyHandle handle = rsa->import();
        if (!handle) return Error("rsa verify: the system no longer takes the key");
        const Checked checked{handle.get(), rsa->size()};
        if (padding == RsaPadding::Pkcs1v15) {
            BCRYPT_PKCS1_PADDING_INFO info{hashName(hash)};
            return verify(checked, &info, BCRYPT_PAD_PKCS1, *hashed, signature);
        }
        // CNG wants the salt length: the usual one (the hash's size) first,
        // then the one the signature itself shows.
        BCRYPT_PSS_PADDING_INFO info{hashName(hash), static_cast<ULONG>(hashSize(hash))};
        auto ok = verify(checked, &info, BCRYPT_PAD_PSS, *hashed, signature);
        if (!ok || *ok) return ok;
        auto salt = recoveredSalt(checked, hash, signature);
        if (!salt) return salt.error();
        if (*salt) {
            if (**salt == info.cbSalt) return false;
            info.cbSalt = static_cast<ULONG>(**salt);
            return verify(checked, &info, BCRYPT_PAD_PSS, *hashed, signature);
        }
        // A system that cannot apply the key raw: every length the encoding
        // has room for (a few hundred checks at most, and only for a salt
        // out of the ordinary or a signature that is wrong anyway).
        const std::size_t room = checked.size - std::min(checked.size, hashSize(hash) + 2);
        for (std::size_t len = 0; len <= room; ++len) {
            if (len == hashSize(hash)) continue;
            info.cbSalt = static_cast<ULONG>(len);
            ok = verify(checked, &info, BCRYPT_PAD_PSS, *hashed, signature);
            if (!ok || *ok) return ok;
        }
        return false;
    }

    Result<bool> IsPointOnCurve(Curve curve, std::string_view x, std::string_view y) override {
        return windows::IsOnCurve(curve, x, y);
    }

private:
    // The key of one check: a fresh handle and the modulus's size in bytes.
    struct Checked {
        BCRYPT_KEY_HANDLE handle;
        std::size_t size;
    };

    static int leadingZeroBits(char first) {
        int bits = 0;
        for (unsigned b = static_cast<unsigned char>(first); b < 0x80; b <<= 1) ++bits;
        return bits;
    }

    static Result<bool> verify(const Checked& key, void* info, ULONG flags, std::string& hashed,
                               std::string_view signature) {
        std::string sig(signature);
        NTSTATUS st = BCryptVerifySignature(
            key.handle, info, reinterpret_cast<PUCHAR>(hashed.data()),
            static_cast<ULONG>(hashed.size()), reinterpret_cast<PUCHAR>(sig.data()),
            static_cast<ULONG>(sig.size()), flags);
        if (BCRYPT_SUCCESS(st)) return true;
        if (st == static_cast<NTSTATUS>(0xC000A000L) /* STATUS_INVALID_SIGNATURE */ ||
            st == static_cast<NTSTATUS>(0xC000000DL) /* STATUS_INVALID_PARAMETER */)
            return false;
        return cngError("rsa verify", st);
    }

    // The salt length inside `signature` (as long as the modulus), read from
    // its encoding (the raw public operation); nothing when the system
    // cannot apply the key raw.
    static Result<std::optional<std::size_t>> recoveredSalt(const Checked& key, HashAlgorithm hash,
                                                            std::string_view signature) {
        std::string in(signature), em(key.size, '\0');
        ULONG got = 0;
        NTSTATUS st = BCryptEncrypt(key.handle, reinterpret_cast<PUCHAR>(in.data()),
                                    static_cast<ULONG>(in.size()), nullptr, nullptr, 0,
                                    reinterpret_cast<PUCHAR>(em.data()),
                                    static_cast<ULONG>(em.size()), &got, BCRYPT_PAD_NONE);
        if (!BCRYPT_SUCCESS(st) || got != em.size()) return std::optional<std::size_t>();
        ULONG bits = 0, size = 0;
        BCryptGetProperty(key.handle, BCRYPT_KEY_LENGTH, reinterpret_cast<PUCHAR>(&bits),
                          sizeof bits, &size, 0);
        if (bits == 0) bits = static_cast<ULONG>(8 * key.size);
        // The encoding fills modulusBits - 1 bits: one byte less when those
        // are a whole number of bytes.
        std::string_view encoded(em);
        if ((bits - 1) % 8 == 0) encoded.remove_prefix(1);
        return pssSaltLength(hash, encoded, bits);
    }
};

}  // namespace

std::shared_ptr<Crypto> NewSystemCrypto() {
    return std::make_shared<CngCrypto>();
}

}  // namespace tavrik::platform
