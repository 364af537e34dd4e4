/*
 * Thin wrappers over OpenSSL: a one-shot SHA-256 digest, its hex rendering, and random bytes
 * turned into base64url text.
 */
#include "sandbox/tls/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

#include "cli-common/text/base64.h"

namespace tavrik::sandbox::tls {

std::string Sha256(std::string_view bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // For SHA-256, n is set to 32, which sizes the returned string.
    EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(md), n);
}

std::string Sha256Hex(std::string_view bytes) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : Sha256(bytes)) {
        // The high nibble comes first, so byte 0xa5 becomes "a5".
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

std::string RandomToken(std::size_t bytes) {
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
        std::fputs("tavrik-sandbox: the random source failed\n", stderr);
        // The process aborts rather than return fewer or predictable bytes.
        std::abort();
    }
    return text::EncodeBase64URL(raw);
}

}  // namespace tavrik::sandbox::tls
