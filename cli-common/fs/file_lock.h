#pragma once
// An exclusive lock that several processes take on one file beside the data
// they share (flock(2)): held while the lock object lives, and released by
// the kernel when the process dies, so a killed holder never blocks the
// next one.

#include <chrono>
#include <functional>
#include <string>

#include "cli-common/utils/error.h"

namespace tavrik::fs {

class FileLock {
public:
    // Opens `path` (created with permission bits 0600; a symbolic link there
    // is refused) and waits for the lock.  `onSlowWait`, when given, is
    // called once if the wait lasts longer than `patience`.  Errors read
    // "open <path>: <reason>" or "lock <path>: <reason>".
    [[nodiscard]] static Result<FileLock> Acquire(
        const std::string& path, const std::function<void()>& onSlowWait = {},
        std::chrono::milliseconds patience = std::chrono::seconds(1));

    FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace tavrik::fs
