/*
 * Hashes passwords with OpenSSL's scrypt under a fresh random salt, and checks a password against
 * the stored text. HashPassword writes the fixed cost parameters, the salt and a 32-byte hash into
 * that text. CheckPassword splits the text, hashes the password again with the parameters and salt
 * it finds there, and compares the results in constant time, so stored texts made with other
 * parameters still check.
 */
#include "sandbox/identity/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <vector>

#include "cli-common/text/base64.h"
#include "sandbox/tls/crypto.h"

namespace tavrik::sandbox::identity {

namespace {

// scrypt cost parameters: N=16384 and r=8 need about 128*N*r = 16 MiB, within the 64 MiB limit
// passed to EVP_PBE_scrypt below.
constexpr std::uint64_t kN = 16384, kR = 8, kP = 1;
constexpr std::size_t kHashBytes = 32;

std::optional<std::string> scrypt(const std::string& password, const std::string& salt,
                                  std::uint64_t n, std::uint64_t r, std::uint64_t p) {
    std::string out(kHashBytes, '\0');
    if (EVP_PBE_scrypt(password.data(), password.size(),
                       reinterpret_cast<const unsigned char*>(salt.data()), salt.size(), n, r, p,
                       64 * 1024 * 1024, reinterpret_cast<unsigned char*>(out.data()),
                       out.size()) != 1)
        return std::nullopt;
    return out;
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string part;
    while (std::getline(ss, part, sep)) out.push_back(part);
    return out;
}

}  // namespace

std::string HashPassword(const std::string& password) {
    std::string salt = *text::DecodeBase64URL(tls::RandomToken(16));
    auto hash = scrypt(password, salt, kN, kR, kP);
    if (!hash) return "";  // unusable: CheckPassword refuses every password
    return "scrypt$" + std::to_string(kN) + "$" + std::to_string(kR) + "$" + std::to_string(kP) +
           "$" + text::EncodeBase64URL(salt) + "$" + text::EncodeBase64URL(*hash);
}

bool CheckPassword(const std::string& password, const std::string& stored) {
    auto parts = split(stored, '$');
    if (parts.size() != 6 || parts[0] != "scrypt") return false;
    std::uint64_t n = 0, r = 0, p = 0;
    try {
        n = std::stoull(parts[1]);
        r = std::stoull(parts[2]);
        p = std::stoull(parts[3]);
    } catch (const std::exception&) {
        return false;
    }
    auto salt = text::DecodeBase64URL(parts[4]);
    auto want = text::DecodeBase64URL(parts[5]);
    if (!salt || !want || want->size() != kHashBytes) return false;
    auto got = scrypt(password, *salt, n, r, p);
    // The size check above makes reading kHashBytes from want valid, and CRYPTO_memcmp takes the
    // same time wherever the bytes first differ.
    return got && CRYPTO_memcmp(got->data(), want->data(), kHashBytes) == 0;
}

}  // namespace tavrik::sandbox::identity
