#include "cli-common/fs/open_file.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>

#include "cli-common/fs/sys_error.h"
#include "cli-common/fs/windows/win32.h"

namespace tavrik::fs {

Result<File> OpenForReading(const std::string& path) {
    // Through CreateFileW rather than the C runtime, whose errno would lose
    // the system's own reason.  Others may go on writing, renaming or
    // deleting the file meanwhile, as on other systems.
    win::Handle handle(::CreateFileW(win::Widen(path).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) return win::SysError("open", path, ::GetLastError());
    const int fd =
        ::_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), _O_RDONLY | _O_BINARY);
    if (fd < 0) return SysError("open", path, errno);
    handle.release();  // the descriptor owns it now
    File file(::_fdopen(fd, "rb"));
    if (!file) {
        const int err = errno;
        ::_close(fd);
        return SysError("open", path, err);
    }
    return file;
}

long long ReadAt(int fd, char* into, std::size_t size, long long offset) {
    // No pread: seek there and back.
    const __int64 was = ::_lseeki64(fd, 0, SEEK_CUR);
    if (was < 0 || ::_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
    const int n = ::_read(fd, into, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
    const int err = errno;
    ::_lseeki64(fd, was, SEEK_SET);
    errno = err;
    return n;
}

}  // namespace tavrik::fs
