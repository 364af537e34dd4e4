#pragma once
// The status line and header lines of a response as WinHTTP hands them over
// (CRLF-separated text), read into a Response the way the client expects.

#include <string>

#include "cli-common/platform/http.h"

namespace tavrik::platform::windows {

// Sets status, statusText ("404 Not Found", the standard reason when the
// server sent none) and headers (names in canonical form, in order).  Only
// the last block counts when several came (after "100 Continue").
void ReadResponseHead(const std::string& raw, Response& response);

}  // namespace tavrik::platform::windows
