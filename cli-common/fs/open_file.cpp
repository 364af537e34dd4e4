/*
 * Opens a binary read stream owned by File, and reads at an offset with pread, which leaves the
 * descriptor's position unchanged.
 */
#include "cli-common/fs/open_file.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "cli-common/fs/sys_error.h"

namespace tavrik::fs {

Result<File> OpenForReading(const std::string& path) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) return SysError("open", path, errno);
    return file;
}

long long ReadAt(int fd, char* into, std::size_t size, long long offset) {
    return ::pread(fd, into, size, static_cast<off_t>(offset));
}

}  // namespace tavrik::fs
