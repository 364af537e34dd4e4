#include "cli-common/config/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli-common/text/errno_text.h"

namespace tavrik::config {

namespace {

Error sysError(const std::string& op, const std::string& path, int err) {
    return Error(op + " " + path + ": " + text::ErrnoText(err));
}

Result<std::string> readAll(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return sysError("open", path, errno);
    std::string data;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            data.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            int err = errno;
            ::close(fd);
            if (n < 0) return sysError("read", path, err);
            return data;
        }
    }
}

// Temporary file beside `path`, synced, then renamed over it: a crash leaves
// the old backup or the new one, never half of one.  A symbolic link at
// `path` is replaced, not followed.
Error writeAtomically(const std::string& path, const std::string& data) {
    std::string tmp = path + ".tmp-XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) return sysError("open", path, errno);
    auto fail = [&](const char* op, int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return sysError(op, path, err);
    };
    if (::fchmod(fd, 0600) != 0) return fail("open", errno);
    for (std::size_t done = 0; done < data.size();) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("write", errno);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail("write", errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return sysError("write", path, err);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return sysError("rename", path, err);
    }
    return {};
}

}  // namespace

Result<std::optional<std::string>> KeepBackup(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
        return sysError("stat", path, errno);
    }
    if (!S_ISREG(st.st_mode) || st.st_size == 0) return std::optional<std::string>();
    auto data = readAll(path);
    if (!data) return data.error();
    if (data->empty()) return std::optional<std::string>();
    const std::string backup = path + ".bak";
    if (Error e = writeAtomically(backup, *data)) return e;
    return std::optional<std::string>(backup);
}

std::string BackupLogLine(const Result<std::optional<std::string>>& outcome) {
    if (!outcome)
        return "Could not keep the previous configuration file: " + outcome.error().message();
    if (!outcome.value()) return "";
    return "The previous configuration file was kept as " + *outcome.value();
}

}  // namespace tavrik::config
