/*
 * Takes an exclusive flock on a lock file. Acquire opens the file without following links and
 * tries a non-blocking lock, sleeping for longer and longer between tries. Once patience runs out,
 * it reports the slow wait and then blocks. FileLock owns the descriptor, and closing it on move
 * or destruction releases the lock.
 */
#include "cli-common/fs/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "cli-common/fs/sys_error.h"

namespace tavrik::fs {

namespace {

bool tryLock(int fd, int& err) {
    // EINTR retries; any other failure, including EWOULDBLOCK while another process holds the
    // lock, goes back through err.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        err = errno;
        return false;
    }
    return true;
}

Error waitForLock(int fd) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return Error(text::ErrnoText(errno));
    }
    return {};
}

}  // namespace

Result<FileLock> FileLock::Acquire(const std::string& path, const std::function<void()>& onSlowWait,
                                   std::chrono::milliseconds patience) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return SysError("open", path, errno);
    // Owned at once, so every early return below closes the descriptor.
    FileLock lock(fd);

    // Polled at first, so that a wait worth mentioning can be told apart;
    // a holder is usually done within milliseconds.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    auto pause = std::chrono::microseconds(200);
    int err = 0;
    while (!tryLock(fd, err)) {
        if (err != EWOULDBLOCK) return SysError("lock", path, err);
        if (std::chrono::steady_clock::now() >= deadline) {
            if (onSlowWait) onSlowWait();
            if (Error e = waitForLock(fd)) return wrap("lock " + path, e);
            break;
        }
        std::this_thread::sleep_for(pause);
        // Pauses run 200, 400, 800 µs and so on, capped at 20 ms.
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
    return lock;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace tavrik::fs
