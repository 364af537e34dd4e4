#pragma once

#include <string>

namespace tavrik::fs {

// The path an open file was opened by, as the system resolves it (the link
// /proc/self/fd/<fd>), or "" when the system gives none.  For naming a file
// in an error when only its descriptor is at hand.
std::string PathOfOpenFile(int fd);

}  // namespace tavrik::fs
