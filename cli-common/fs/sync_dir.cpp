/*
 * Takes a path's directory by its last slash and fsyncs it, ignoring any failure to open or sync.
 */
#include "cli-common/fs/sync_dir.h"

#include <fcntl.h>
#include <unistd.h>

namespace tavrik::fs {

std::string DirName(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    // For example, "a/b/c" gives "a/b".
    return path.substr(0, slash);
}

void SyncDirOf(const std::string& path) {
    int dfd = ::open(DirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

}  // namespace tavrik::fs
