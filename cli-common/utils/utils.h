#pragma once
// Small console and text helpers shared by the commands: the console prompt
// and the sign-in web origin.

#include <string>
#include <string_view>

#include "cli-common/utils/error.h"

namespace tavrik::utils {

// The answer typed at the console and the read failure, if any.
struct ScanResult {
    std::string answer;
    Error err;
};

// Writes `msg` and a line break to standard output, then reads one word
// (visible) or one line with echo off (hidden) from standard input.  Failures
// are wrapped as "reading input: <cause>" and come with what was read so far.
ScanResult ScanUserInput(const std::string& msg, bool hideInput);

// The sign-in web origin for an identity API address:
// https://api-int.<domain>/v1/... -> https://id-int.<domain>.
Result<std::string> BuildOrlixIDURL(const std::string& apiURLString);

// The system's text for an errno value, starting in lower case like the rest
// of this tool's error texts ("permission denied"); acronyms stay ("EOF").
std::string ErrnoText(int err);

}  // namespace tavrik::utils
