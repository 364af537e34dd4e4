/*
 * Maps a C descriptor to its system handle and asks for its final path; an invalid descriptor
 * gives "".
 */
#include "cli-common/fs/fd_path.h"

#include <io.h>

#include "cli-common/fs/windows/win32.h"

namespace tavrik::fs {

std::string PathOfOpenFile(int fd) {
    const intptr_t handle = ::_get_osfhandle(fd);
    if (handle == -1) return {};
    return win::FinalPath(reinterpret_cast<HANDLE>(handle));
}

}  // namespace tavrik::fs
