#pragma once
// Unpadded base64url (RFC 4648 section 5), as signed tokens, key sets and
// PKCE challenges spell their bytes; and standard padded base64 (section 4),
// as YAML's binary values do.

#include <string>
#include <string_view>

#include "cli-common/utils/error.h"

namespace tavrik::text {

std::string EncodeBase64URL(std::string_view bytes);
// Accepts trailing "=" padding; any other byte outside the alphabet, or a
// length no encoding has, fails.
Result<std::string> DecodeBase64URL(std::string_view text);

// Standard base64 with its "=" padding.  Blanks and line breaks are skipped
// wherever they stand, as YAML folds long binary values; nothing may follow
// a padded group.
Result<std::string> DecodeBase64(std::string_view text);

}  // namespace tavrik::text
