#pragma once
// The JSON re-indenter and validator shared by the commands.

#include <string>
#include <string_view>

#include "cli-common/utils/error.h"

namespace tavrik::utils {

// Re-indents one JSON value with two spaces per level.  Strings, numbers and
// escapes pass through byte for byte; white space before the value is
// dropped, white space after it is kept.  Invalid input gives
// "JSON parse error. Body: <body>: <reader's message>".
Result<std::string> PrettyJSON(std::string_view body);

// Checks that `body` is one valid JSON value; the error carries the reader's
// message alone (for example "unexpected end of JSON input").
Error ValidateJSON(std::string_view body);

}  // namespace tavrik::utils
