/*
 * Reads a whole file in 64 KiB chunks until read returns 0, retrying on EINTR.
 */
#include "cli-common/fs/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "cli-common/fs/sys_error.h"

namespace tavrik::fs {

Result<std::string> ReadFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return SysError("open", path, errno);
    std::string data;
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            data.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // errno is saved before close can overwrite it; a directory opens but fails here, so it
        // gives a read error instead of passing as empty.
        int err = errno;
        ::close(fd);
        if (n < 0) return SysError("read", path, err);
        return data;
    }
}

}  // namespace tavrik::fs
