/*
 * Resolves a descriptor through its /proc/self/fd link, building the string from readlink's count
 * because readlink writes no terminating NUL.
 */
#include "cli-common/fs/fd_path.h"

#include <unistd.h>

namespace tavrik::fs {

std::string PathOfOpenFile(int fd) {
    char buf[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace tavrik::fs
