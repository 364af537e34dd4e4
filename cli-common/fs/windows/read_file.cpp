#include "cli-common/fs/read_file.h"

#include <cerrno>

#include "cli-common/fs/sys_error.h"
#include "cli-common/fs/windows/win32.h"

namespace tavrik::fs {

Result<std::string> ReadFile(const std::string& path) {
    // Backup semantics let a folder open too, so that reading one says what
    // it is rather than "access is denied".
    win::Handle file(::CreateFileW(win::Widen(path).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) return win::SysError("open", path, ::GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(file.get(), &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return SysError("read", path, EISDIR);
    std::string data;
    char buf[64 * 1024];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file.get(), buf, sizeof buf, &n, nullptr))
            return win::SysError("read", path, ::GetLastError());
        if (n == 0) return data;
        data.append(buf, n);
    }
}

}  // namespace tavrik::fs
