#pragma once
// Password hashes for sandbox users: salted scrypt from OpenSSL, stored as
// "scrypt$N$r$p$<salt>$<hash>" (salt and hash base64url).

#include <string>

namespace tavrik::sandbox::identity {

std::string HashPassword(const std::string& password);
// False for a wrong password and for a stored text that is not such a hash.
bool CheckPassword(const std::string& password, const std::string& stored);

}  // namespace tavrik::sandbox::identity
