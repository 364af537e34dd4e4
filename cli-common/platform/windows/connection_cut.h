#pragma once
// Stops a WinHTTP request from writing anything more on its connection.
// Closing the request handle is not enough everywhere: some WinHTTP
// implementations finish the write they are in the middle of, so the socket
// itself is shut down.

#include <winsock2.h>
// winsock2.h before windows.h, which would bring the old winsock.h.
#include <windows.h>
// windows.h first: winhttp.h relies on its types.
#include <winhttp.h>

#include <string>

namespace tavrik::platform::windows {

// Shuts down both directions of the connection `request` is using to
// `host`:`port`; false when that connection could not be found, and the
// request may still write.
bool CutConnection(HINTERNET request, const std::wstring& host, INTERNET_PORT port);

}  // namespace tavrik::platform::windows
