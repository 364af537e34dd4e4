#pragma once
// Unpadded base64url (RFC 4648 section 5), as signed tokens, key sets and
// PKCE challenges spell their bytes.

#include <string>
#include <string_view>

#include "cli-common/utils/error.h"

namespace tavrik::text {

std::string EncodeBase64URL(std::string_view bytes);
// Accepts trailing "=" padding; any other byte outside the alphabet, or a
// length no encoding has, fails.
Result<std::string> DecodeBase64URL(std::string_view text);

}  // namespace tavrik::text
