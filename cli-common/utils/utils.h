#pragma once
// Small console and text helpers shared by the commands: the JSON
// re-indenter and the console prompt.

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

// The answer typed at the console and the read failure, if any.
struct ScanResult {
    std::string answer;
    Error err;
};

// Writes `msg` and a line break to standard output, then reads one word
// (visible) or one line with echo off (hidden) from standard input.  Failures
// are wrapped as "reading input: <cause>" and come with what was read so far.
ScanResult ScanUserInput(const std::string& msg, bool hideInput);

}  // namespace tavrik::utils
