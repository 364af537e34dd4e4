// RS256Key over CNG.

#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tests/support/rs256.h"

namespace tavrik::testing {

namespace {

// Any CNG failure aborts the test process, printing the step and the NTSTATUS in hex.
void check(NTSTATUS status, const char* what) {
    if (!BCRYPT_SUCCESS(status)) {
        std::fprintf(stderr, "RS256 test key: %s failed (status 0x%08lX)\n", what,
                     static_cast<unsigned long>(status));
        std::abort();
    }
}

// Chooses the hash by the algorithm's suffix: RS256 and PS256 take SHA-256, names ending in 384
// take SHA-384, and anything else falls to SHA-512.
const wchar_t* hashName(const std::string& alg) {
    return alg.ends_with("256")   ? BCRYPT_SHA256_ALGORITHM
           : alg.ends_with("384") ? BCRYPT_SHA384_ALGORITHM
                                  : BCRYPT_SHA512_ALGORITHM;
}

// Asks the provider for the digest length, then hashes the whole input in one BCryptHash call into
// a buffer of that size, e.g. 32 bytes for SHA-256.
std::string digest(const wchar_t* algorithm, const std::string& input) {
    BCRYPT_ALG_HANDLE alg = nullptr;
    check(BCryptOpenAlgorithmProvider(&alg, algorithm, nullptr, 0), "opening the hash");
    DWORD size = 0;
    ULONG got = 0;
    check(BCryptGetProperty(alg, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&size), sizeof size,
                            &got, 0),
          "reading the hash size");
    std::string out(size, '\0');
    auto* in = reinterpret_cast<PUCHAR>(const_cast<char*>(input.data()));
    check(BCryptHash(alg, nullptr, 0, in, static_cast<ULONG>(input.size()),
                     reinterpret_cast<PUCHAR>(out.data()), size),
          "hashing");
    BCryptCloseAlgorithmProvider(alg, 0);
    return out;
}

}  // namespace

// Holds the RSA provider, two handles to one key pair, and its numbers as big-endian bytes without
// leading zeros; keys are destroyed before the provider is closed.
struct RS256Key::Impl {
    BCRYPT_ALG_HANDLE alg = nullptr;
    // The same key twice: Wine binds a key to PSS once it has made a PSS
    // signature and refuses PKCS #1 v1.5 with it from then on.
    BCRYPT_KEY_HANDLE pkcs1Key = nullptr;
    BCRYPT_KEY_HANDLE pssKey = nullptr;
    std::string n, e, d, p, q;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        if (pssKey) BCryptDestroyKey(pssKey);
        if (pkcs1Key) BCryptDestroyKey(pkcs1Key);
        if (alg) BCryptCloseAlgorithmProvider(alg, 0);
    }

    // The numbers of a BCRYPT_RSAFULLPRIVATE_BLOB: its head, then e, n, p,
    // q, d mod (p-1), d mod (q-1), q^-1 mod p and d, each big-endian.
    void readNumbers(const std::string& blob) {
        BCRYPT_RSAKEY_BLOB head;
        // A blob shorter than its header aborts through check with a failing status.
        if (blob.size() < sizeof head) check(static_cast<NTSTATUS>(0xC0000023L), "reading the key");
        std::memcpy(&head, blob.data(), sizeof head);
        std::string_view rest(blob);
        rest.remove_prefix(sizeof head);
        // Each take consumes `size` bytes (fewer if the blob runs short) and returns them without
        // leading zero bytes, e.g. an exponent stored as 00 01 00 01 comes back as 01 00 01.
        auto take = [&](std::size_t size) {
            std::string_view part = rest.substr(0, size);
            rest.remove_prefix(part.size());
            while (!part.empty() && part.front() == '\0') part.remove_prefix(1);
            return std::string(part);
        };
        e = take(head.cbPublicExp);
        n = take(head.cbModulus);
        p = take(head.cbPrime1);
        q = take(head.cbPrime2);
        // Skips d mod (p-1), d mod (q-1) and q^-1 mod p, each as long as a prime, to reach d.
        take(head.cbPrime1);
        take(head.cbPrime2);
        take(head.cbPrime1);
        d = take(head.cbModulus);
    }
};

// Generates a 2048-bit key, exports it as a full private blob, imports that blob again as the PSS
// handle, and reads the numbers from it.
RS256Key::RS256Key(std::string kid) : kid_(std::move(kid)) {
    auto impl = std::make_shared<Impl>();
    check(BCryptOpenAlgorithmProvider(&impl->alg, BCRYPT_RSA_ALGORITHM, nullptr, 0), "opening RSA");
    check(BCryptGenerateKeyPair(impl->alg, &impl->pkcs1Key, 2048, 0), "key generation");
    check(BCryptFinalizeKeyPair(impl->pkcs1Key, 0), "key generation");
    ULONG size = 0;
    // The first export call, with no buffer, only reports the size needed; the second call fills
    // the buffer.
    check(
        BCryptExportKey(impl->pkcs1Key, nullptr, BCRYPT_RSAFULLPRIVATE_BLOB, nullptr, 0, &size, 0),
        "exporting the key");
    std::string blob(size, '\0');
    auto* bytes = reinterpret_cast<PUCHAR>(blob.data());
    check(
        BCryptExportKey(impl->pkcs1Key, nullptr, BCRYPT_RSAFULLPRIVATE_BLOB, bytes, size, &size, 0),
        "exporting the key");
    blob.resize(size);
    check(BCryptImportKeyPair(impl->alg, nullptr, BCRYPT_RSAFULLPRIVATE_BLOB, &impl->pssKey, bytes,
                              size, 0),
          "importing the key");
    impl->readNumbers(blob);
    impl_ = std::move(impl);
}

// Hashes the input with the algorithm's hash, then signs the digest: PS algorithms use PSS on the
// PSS handle and the rest use PKCS #1 v1.5 on the other, e.g. PS256 signs a 32-byte SHA-256 digest
// with a 32-byte salt.
std::string RS256Key::RawSignature(const std::string& alg, const std::string& input) const {
    std::string hashed = digest(hashName(alg), input);
    BCRYPT_PKCS1_PADDING_INFO pkcs1{hashName(alg)};
    // Salt as long as the hash.
    BCRYPT_PSS_PADDING_INFO pss{hashName(alg), static_cast<ULONG>(hashed.size())};
    const bool isPss = alg.starts_with("PS");
    void* info = isPss ? static_cast<void*>(&pss) : static_cast<void*>(&pkcs1);
    const ULONG flags = isPss ? BCRYPT_PAD_PSS : BCRYPT_PAD_PKCS1;
    BCRYPT_KEY_HANDLE key = isPss ? impl_->pssKey : impl_->pkcs1Key;
    auto* in = reinterpret_cast<PUCHAR>(hashed.data());
    const auto inSize = static_cast<ULONG>(hashed.size());
    ULONG size = 0;
    // Size query first, then the signature itself, which comes to 256 bytes for a 2048-bit key.
    check(BCryptSignHash(key, info, in, inSize, nullptr, 0, &size, flags), "signing");
    std::string sig(size, '\0');
    check(BCryptSignHash(key, info, in, inSize, reinterpret_cast<PUCHAR>(sig.data()), size, &size,
                         flags),
          "signing");
    sig.resize(size);
    return sig;
}

// The accessors return the numbers read at construction, big-endian without leading zeros.
std::string RS256Key::Modulus() const {
    return impl_->n;
}

std::string RS256Key::Exponent() const {
    return impl_->e;
}

std::string RS256Key::PrivateExponent() const {
    return impl_->d;
}

std::string RS256Key::Prime1() const {
    return impl_->p;
}

std::string RS256Key::Prime2() const {
    return impl_->q;
}

}  // namespace tavrik::testing
