#include "cli-common/fs/open_file.h"

#include <io.h>

#include <algorithm>
#include <cerrno>

#include "cli-common/fs/windows/win32.h"

namespace tavrik::fs {

std::FILE* OpenFile(const std::string& path, const char* mode) {
    return ::_wfopen(win::Widen(path).c_str(), win::Widen(mode).c_str());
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
