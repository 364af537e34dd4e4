/*
 * Bridges UTF-8 strings to the wide-character Win32 API: paths are widened before each call and
 * names narrowed after, and a failing call's code becomes text through SystemMessage, which
 * SysError wraps. OwnerOnly builds its descriptor from the current user's SID, read from the
 * process token.
 */
#include "cli-common/fs/windows/win32.h"

#include <sddl.h>

#include <vector>

namespace tavrik::fs::win {

std::wstring Widen(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    // The first call, with no buffer, returns the length needed and the second fills exactly that
    // many units; a failing call returns 0 and leaves the result empty.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), n);
    return out;
}

std::string Narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

std::string SystemMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    const DWORD n =
        ::FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // Trailing line breaks, blanks and then one full stop are dropped, so "Access is denied.\r\n"
    // becomes "Access is denied"; a code with no system text reads as "system error" and its
    // number.
    std::string message = n > 0 ? Narrow(std::wstring_view(buffer, n)) : std::string();
    ::LocalFree(buffer);
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    if (!message.empty() && message.back() == '.') message.pop_back();
    if (message.empty()) message = "system error " + std::to_string(code);
    return message;
}

Error SysError(std::string_view op, const std::string& path, DWORD code) {
    return wrap(std::string(op) + " " + path, Error(SystemMessage(code)));
}

namespace {

Result<std::wstring> currentUserSid() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
        return Error(SystemMessage(::GetLastError()));
    Handle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return Error(SystemMessage(::GetLastError()));
    wchar_t* text = nullptr;
    auto* user = reinterpret_cast<TOKEN_USER*>(buffer.data());
    if (!::ConvertSidToStringSidW(user->User.Sid, &text))
        return Error(SystemMessage(::GetLastError()));
    std::wstring sid(text);
    ::LocalFree(text);
    return sid;
}

}  // namespace

Result<OwnerOnly> OwnerOnly::Make() {
    auto sid = currentUserSid();
    if (!sid) return wrap("reading the current user", sid.error());
    // Protected (P): the folder's inheritable entries do not apply.
    const std::wstring sddl = L"D:P(A;;FA;;;" + *sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr))
        return Error(SystemMessage(::GetLastError()));
    OwnerOnly made;
    // The descriptor is shared rather than held by value, so every copy of an OwnerOnly keeps
    // alive what its attributes_ points to.
    made.descriptor_ = std::shared_ptr<void>(descriptor, [](void* p) { ::LocalFree(p); });
    made.attributes_.nLength = sizeof made.attributes_;
    made.attributes_.lpSecurityDescriptor = descriptor;
    made.attributes_.bInheritHandle = FALSE;
    return made;
}

bool Handle::reset() {
    if (!valid()) return true;
    const bool ok = ::CloseHandle(h_) != 0;
    // Marked invalid even when closing fails, so the destructor never closes the same handle
    // twice.
    h_ = INVALID_HANDLE_VALUE;
    return ok;
}

std::string FinalPath(HANDLE file) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            ::GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return {};
        // A result below the buffer size is the length written; otherwise it is the size needed
        // with its terminator, e.g. 301 for a 300-character path in a 260-unit buffer, and the
        // loop tries again.
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(n);
    }
    // The long-path prefix is the system's business, not the user's.
    std::wstring_view path = buffer;
    // \\?\UNC\server\share becomes \\server\share, and \\?\C:\x becomes C:\x.
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return "\\\\" + Narrow(path.substr(8));
    if (path.rfind(L"\\\\?\\", 0) == 0) path.remove_prefix(4);
    return Narrow(path);
}

}  // namespace tavrik::fs::win
