#pragma once
// Whether a file is for its owner alone on Windows, where an access list
// says so rather than mode bits.  Header only: the module test programs
// that use it link the file functions, and nothing of the test support.

#ifdef _WIN32
#include <aclapi.h>
#include <windows.h>

#include <string>
#include <utility>

#include "cli-common/fs/windows/win32.h"

namespace tavrik::testing {

// The number of access entries on the file's DACL and whether every one
// allows the current user or the system itself, and no one else.  (Wine
// reports the system beside the owner of a file the owner alone may use.)
inline std::pair<DWORD, bool> DaclEntries(const std::string& path) {
    const std::wstring wide = fs::win::Widen(path);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS ||
        dacl == nullptr)
        return {0, false};
    HANDLE token = nullptr;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
    unsigned char buf[256];
    DWORD tokenSize = 0;
    ::GetTokenInformation(token, TokenUser, buf, sizeof buf, &tokenSize);
    ::CloseHandle(token);
    PSID me = reinterpret_cast<TOKEN_USER*>(buf)->User.Sid;
    unsigned char systemSid[SECURITY_MAX_SID_SIZE];
    DWORD systemSize = sizeof systemSid;
    ::CreateWellKnownSid(WinLocalSystemSid, nullptr, systemSid, &systemSize);
    bool onlyMe = true;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ::GetAce(dacl, i, &ace);
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        const PSID who = reinterpret_cast<PSID>(&allowed->SidStart);
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
            (!::EqualSid(who, me) && !::EqualSid(who, systemSid)))
            onlyMe = false;
    }
    const DWORD count = dacl->AceCount;
    ::LocalFree(sd);
    return {count, onlyMe};
}

// At least one entry, and none for anyone but the user (and the system).
inline bool OnlyOwnerMayUse(const std::string& path) {
    const auto [count, onlyMe] = DaclEntries(path);
    return count >= 1 && onlyMe;
}

}  // namespace tavrik::testing
#endif
