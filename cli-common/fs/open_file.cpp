#include "cli-common/fs/open_file.h"

#include <sys/types.h>
#include <unistd.h>

namespace tavrik::fs {

std::FILE* OpenFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

long long ReadAt(int fd, char* into, std::size_t size, long long offset) {
    return ::pread(fd, into, size, static_cast<off_t>(offset));
}

}  // namespace tavrik::fs
