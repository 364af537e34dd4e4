#include "cli-common/config/backup_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "cli-common/fs/read_file.h"
#include "cli-common/fs/sync_dir.h"
#include "cli-common/fs/sys_error.h"

namespace tavrik::config::internal {

namespace {

// True when `name`, as lstat saw it in `st`, is a regular file holding
// exactly `data`.  Opened without following a link and without waiting on
// a FIFO, in case the name changed since it was looked at.
bool holds(const std::string& name, const struct stat& st, std::string_view data) {
    if (!S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) != data.size()) return false;
    int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    std::string got(data.size() + 1, '\0');
    size_t done = 0;
    while (done < got.size()) {
        ssize_t n = ::read(fd, got.data() + done, got.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return std::string_view(got.data(), done) == data;
}

// The backup's bytes in a temporary file beside it, mode 0600 and on disk,
// waiting to be linked under a free name; removed when dropped.
class TempCopy {
public:
    TempCopy() = default;
    TempCopy(const TempCopy&) = delete;
    TempCopy& operator=(const TempCopy&) = delete;
    ~TempCopy() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    // `shown` is the backup's name, for the error texts.
    Error Create(const std::string& shown, std::string_view data) {
        std::string tmpl = shown + ".tmp-XXXXXX";
        int fd = ::mkstemp(tmpl.data());
        if (fd < 0) return fs::SysError("open", shown, errno);
        path_ = tmpl;
        int err = ::fchmod(fd, 0600) != 0 ? errno : 0;
        const char* op = err != 0 ? "open" : "write";
        for (size_t done = 0; err == 0 && done < data.size();) {
            ssize_t n = ::write(fd, data.data() + done, data.size() - done);
            if (n < 0 && errno != EINTR) err = errno;
            if (n > 0) done += static_cast<size_t>(n);
        }
        if (err == 0 && ::fsync(fd) != 0) err = errno;
        if (::close(fd) != 0 && err == 0) err = errno;
        if (err != 0) return fs::SysError(op, shown, err);
        return {};
    }
    const std::string& path() const { return path_; }
    // After a rename the temporary name is gone.
    void Release() { path_.clear(); }

private:
    std::string path_;
};

// Some file systems have no hard links; there the name, free a moment ago,
// is taken by a rename.
bool noHardLinks(int err) {
    return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK;
}

}  // namespace

Result<std::string> PlaceBackup(const std::string& path, std::string_view data) {
    TempCopy tmp;
    for (int n = 0;; ++n) {
        const std::string name = BackupName(path, n);
        struct stat st {};
        if (::lstat(name.c_str(), &st) == 0) {
            if (holds(name, st, data)) return name;
            continue;
        }
        if (errno != ENOENT) return fs::SysError("open", name, errno);
        if (tmp.path().empty()) {
            if (Error err = tmp.Create(name, data)) return err;
        }
        // link() never replaces what is at the name, a link included: a run
        // that took the name meanwhile keeps its backup, and this one looks
        // at it again.
        if (::link(tmp.path().c_str(), name.c_str()) == 0) {
            fs::SyncDirOf(name);
            return name;
        }
        const int err = errno;
        if (err == EEXIST) {
            --n;
            continue;
        }
        if (!noHardLinks(err)) return fs::SysError("rename", name, err);
        if (::rename(tmp.path().c_str(), name.c_str()) != 0)
            return fs::SysError("rename", name, errno);
        tmp.Release();
        fs::SyncDirOf(name);
        return name;
    }
}

Result<std::optional<std::string>> ReadKeepable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
        return fs::SysError("stat", path, errno);
    }
    if (!S_ISREG(st.st_mode) || st.st_size == 0) return std::optional<std::string>();
    auto data = fs::ReadFile(path);
    if (!data) return data.error();
    return std::optional<std::string>(std::move(*data));
}

}  // namespace tavrik::config::internal
