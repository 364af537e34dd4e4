#pragma once
// Re-indenting JSON for display.

#include <iosfwd>
#include <string>
#include <string_view>

#include "cli-common/utils/error.h"

namespace tavrik::json {

// Re-indents one JSON value with two spaces per level.  Strings, numbers and
// escapes pass through byte for byte; white space before the value is
// dropped, white space after it is kept.  Invalid input gives
// "JSON parse error. Body: <body>: <reader's message>".
Result<std::string> PrettyJSON(std::string_view body);

// Like PrettyJSON, but writes the indented text to `out` a piece at a time,
// so that memory stays bounded whatever the size of the output.  The body is
// checked first: on an error nothing has been written.
Error WritePrettyJSON(std::string_view body, std::ostream& out);

// Checks that `body` is one valid JSON value; the error carries the reader's
// message alone (for example "unexpected end of JSON input").
Error ValidateJSON(std::string_view body);

}  // namespace tavrik::json
