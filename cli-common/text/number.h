#pragma once
// The integer and boolean literals that flag values are read as, with the
// error texts users of such tools know.

#include <cstdint>
#include <string>

#include "cli-common/utils/error.h"

namespace tavrik::text {

// An integer literal with optional sign and base prefix (0x, 0o, 0b, or a
// leading 0 for octal); underscores may separate digits.  Errors read
// `strconv.ParseInt: parsing "<s>": invalid syntax` / `value out of range`.
Result<std::int64_t> ParseInt(const std::string& s);
// 1 t T TRUE true True / 0 f F FALSE false False.
Result<bool> ParseBool(const std::string& s);

}  // namespace tavrik::text
