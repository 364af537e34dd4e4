/*
 * Turns an error code into readable UTF-8 text. SystemMessage asks FormatMessageW for the wording,
 * from winhttp.dll's message table for codes that messageModule sends there and from the system's
 * table otherwise. It then trims the tail and, when that leaves nothing, falls back first to
 * winHttpText's built-in wording and last to the bare number.
 */
#include "cli-common/platform/windows/wide.h"

#include <windows.h>

namespace tavrik::platform::windows {

namespace {

// WinHTTP keeps its texts in its own module, not the system's table.
HMODULE messageModule(unsigned long code) {
    // Codes from 12000 to 12199 are looked up in winhttp.dll. GetModuleHandleW only finds a module
    // already loaded; when it returns null, SystemMessage falls back to
    // FORMAT_MESSAGE_FROM_SYSTEM.
    if (code >= 12000 && code < 12200) return GetModuleHandleW(L"winhttp.dll");
    return nullptr;
}

// The system's own wording for the WinHTTP and certificate codes met most,
// for systems whose libraries carry no message table for them.
const char* winHttpText(unsigned long code) {
    switch (code) {
        case 12002:
            return "The operation timed out";
        case 12007:
            return "The server name or address could not be resolved";
        case 12017:
            return "The operation was canceled";
        case 12029:
            return "A connection with the server could not be established";
        case 12030:
            return "The connection with the server was terminated abnormally";
        case 12037:
            return "The date in the certificate is invalid or has expired";
        case 12038:
            return "The host name in the certificate is invalid or does not match";
        case 12044:
            return "A certificate is required to complete client authentication";
        case 12045:
            return "The certificate authority is invalid or incorrect";
        case 12152:
            return "The server returned an invalid or unrecognized response";
        case 12175:
            return "A security error occurred";
        case 0x800B0101:
            return "A required certificate is not within its validity period when verifying "
                   "against the current system clock or the timestamp in the signed file";
        case 0x800B0109:
            return "A certificate chain processed, but terminated in a root certificate which is "
                   "not trusted by the trust provider";
        case 0x800B010A:
            return "A certificate chain could not be built to a trusted root authority";
        case 0x800B010F:
            return "The certificate's CN name does not match the passed value";
        default:
            return nullptr;
    }
}

}  // namespace

std::string SystemMessage(unsigned long code) {
    wchar_t* buf = nullptr;
    HMODULE module = messageModule(code);
    // ALLOCATE_BUFFER makes FormatMessageW allocate `buf` itself, which is why its address is
    // passed cast as the buffer and why it is freed with LocalFree. IGNORE_INSERTS leaves any
    // placeholders as they are, since no arguments are given.
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                  (module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
    DWORD n = FormatMessageW(flags, module, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                             reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    // `n` counts the wide characters written, without the terminator, so exactly those are
    // converted.
    if (n > 0 && buf != nullptr) text = Narrow(std::wstring_view(buf, n));
    if (buf != nullptr) LocalFree(buf);
    // Strips any run of these characters, so "The operation timed out.\r\n" becomes "The operation
    // timed out".
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    // The system's wording wins whenever it has any; the built-in texts are used only when that is
    // empty after trimming.
    if (text.empty() && winHttpText(code)) text = winHttpText(code);
    // A code with no text anywhere, such as 42, gives "error 42".
    if (text.empty()) text = "error " + std::to_string(code);
    return text;
}

}  // namespace tavrik::platform::windows
