#pragma once
// Hashing, random bytes and signature checks, as the sign-in and the token
// validation need them.  Each system brings its own library behind this
// interface (bound on first use, so that a command that never touches a token
// or a sign-in loads none), and tests can stand in for it.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "cli-common/utils/error.h"

namespace tavrik::platform {

enum class HashAlgorithm { Sha256, Sha384, Sha512 };

// RSA signature schemes.  PSS uses MGF1 with the message's hash and takes
// the salt length the signature carries.
enum class RsaPadding { Pkcs1v15, Pss };

enum class Curve { P256, P384, P521 };

// Crypto::RsaKey's answer to values that make no usable key, so that a
// caller can tell a bad key from a library it cannot use.
extern const Error ErrUnusableKey;  // "unusable key"

// A public RSA key, built by Crypto::RsaKey; opaque to its users.
class RsaPublicKey {
public:
    virtual ~RsaPublicKey() = default;
};

class Crypto {
public:
    virtual ~Crypto() = default;

    // The 32-byte SHA-256 digest of `data`.
    [[nodiscard]] virtual Result<std::string> Sha256(std::string_view data) = 0;
    // Fills `out` with `size` bytes from the system's secure generator.
    [[nodiscard]] virtual Error RandomBytes(unsigned char* out, std::size_t size) = 0;
    // The key with modulus `n` and public exponent `e` (unsigned big-endian
    // bytes, as a JSON Web Key carries them); ErrUnusableKey when the library
    // refuses them, another error when the library cannot be used.  Libraries
    // check little here: a key that verifies nothing may still be built.
    [[nodiscard]] virtual Result<std::shared_ptr<const RsaPublicKey>> RsaKey(
        std::string_view n, std::string_view e) = 0;
    // Whether `signature` is `key`'s signature of `message`.  An error means
    // the check could not be made, not that the signature is wrong.
    [[nodiscard]] virtual Result<bool> VerifyRsa(const RsaPublicKey& key, HashAlgorithm hash,
                                                 RsaPadding padding, std::string_view message,
                                                 std::string_view signature) = 0;
    // Whether the affine point (x, y) (big-endian, each the curve's size) is
    // a valid public point of `curve`.
    [[nodiscard]] virtual Result<bool> IsPointOnCurve(Curve curve, std::string_view x,
                                                      std::string_view y) = 0;
};

// The system's libcrypto (libcrypto.so.3), opened on the first call that
// needs it.  When it cannot be opened every call fails with
// "cannot load libcrypto.so.3: <why>".
std::shared_ptr<Crypto> NewSystemCrypto();

}  // namespace tavrik::platform
