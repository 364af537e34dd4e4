#pragma once
// Text at the edge of the wide Windows API: the program speaks UTF-8
// everywhere, the system UTF-16.

#include <string>
#include <string_view>

namespace tavrik::platform::windows {

// UTF-8 to UTF-16; bytes that are not UTF-8 become U+FFFD.
std::wstring Widen(std::string_view utf8);
// UTF-16 to UTF-8; lone surrogates become U+FFFD.
std::string Narrow(std::wstring_view utf16);

// The system's wording for an error code (GetLastError, WSAGetLastError,
// WinHTTP's codes), without the trailing line break and full stop; the
// number itself when the system has no text for it.
std::string SystemMessage(unsigned long code);

}  // namespace tavrik::platform::windows
