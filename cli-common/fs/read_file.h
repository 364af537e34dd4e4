#pragma once

#include <string>

#include "cli-common/utils/error.h"

namespace tavrik::fs {

// The whole file at `path` (a symbolic link is followed).  Errors read
//   open /home/u/.tavrik: permission denied
//   read /home/u/.tavrik: is a directory
// and their cause (Unwrap) is the system's reason alone, for callers that
// name the file in words of their own.
Result<std::string> ReadFile(const std::string& path);

}  // namespace tavrik::fs
