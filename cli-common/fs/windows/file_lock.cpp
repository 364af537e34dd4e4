#include "cli-common/fs/file_lock.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <thread>

#include "cli-common/fs/windows/win32.h"

namespace tavrik::fs {

namespace {

// The whole range a lock covers; the lock file holds no data.
constexpr DWORD kAll = MAXDWORD;

bool lockFile(HANDLE file, DWORD flags) {
    OVERLAPPED at{};
    return ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | flags, 0, kAll, kAll, &at) != 0;
}

}  // namespace

Result<FileLock> FileLock::Acquire(const std::string& path, const std::function<void()>& onSlowWait,
                                   std::chrono::milliseconds patience) {
    auto owner = win::OwnerOnly::Make();
    if (!owner) return wrap("open " + path, owner.error());
    // A reparse point (a link) is opened as itself and then refused, as
    // O_NOFOLLOW does elsewhere.
    win::Handle file(::CreateFileW(win::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   owner->attributes(), OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return win::SysError("open", path, ::GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(file.get(), &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return win::SysError("open", path, ERROR_CANT_ACCESS_FILE);

    // Polled at first, so that a wait worth mentioning can be told apart;
    // a holder is usually done within milliseconds.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    auto pause = std::chrono::microseconds(200);
    while (!lockFile(file.get(), LOCKFILE_FAIL_IMMEDIATELY)) {
        const DWORD err = ::GetLastError();
        if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING)
            return win::SysError("lock", path, err);
        if (std::chrono::steady_clock::now() >= deadline) {
            if (onSlowWait) onSlowWait();
            if (!lockFile(file.get(), 0)) return win::SysError("lock", path, ::GetLastError());
            break;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
    // Held as a C descriptor, as elsewhere; closing it closes the handle,
    // and the system releases the lock with the handle or the process.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_RDWR);
    if (fd < 0) return win::SysError("lock", path, ERROR_TOO_MANY_OPEN_FILES);
    file.release();
    return FileLock(fd);
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::_close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::_close(fd_);
}

}  // namespace tavrik::fs
