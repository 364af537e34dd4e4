#pragma once
// Text at the edge of the wide Windows API: the program speaks UTF-8
// everywhere, the system UTF-16.

#include <string>

#include "cli-common/fs/windows/win32.h"

namespace tavrik::platform::windows {

// UTF-8 to UTF-16 and back, as the file functions convert.
using fs::win::Narrow;
using fs::win::Widen;

// The system's wording for an error code (GetLastError, WSAGetLastError,
// WinHTTP's codes), without the trailing line break and full stop; the
// number itself when the system has no text for it.
std::string SystemMessage(unsigned long code);

}  // namespace tavrik::platform::windows
