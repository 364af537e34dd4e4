#pragma once
// Small cryptographic helpers on top of OpenSSL: SHA-256 and random secrets.

#include <string>
#include <string_view>

namespace tavrik::sandbox::tls {

// Raw 32-byte digest, and its lower-case hex form.
std::string Sha256(std::string_view bytes);
std::string Sha256Hex(std::string_view bytes);

// `bytes` bytes from the system's cryptographic random source, base64url
// encoded.  Aborts when the random source fails: no secret may be weak.
std::string RandomToken(std::size_t bytes);

}  // namespace tavrik::sandbox::tls
