#pragma once
// Small console and text helpers shared by the commands: the JSON
// re-indenter and the sign-in web origin.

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

// The sign-in web origin for an identity API address:
// https://api-int.<domain>/v1/... -> https://id-int.<domain>.
Result<std::string> BuildOrlixIDURL(const std::string& apiURLString);

// The system's text for an errno value, starting in lower case like the rest
// of this tool's error texts ("permission denied"); acronyms stay ("EOF").
std::string ErrnoText(int err);

}  // namespace tavrik::utils
