#include "cli-common/config/backup.h"

#include <sys/stat.h>

#include <cerrno>

#include "cli-common/fs/atomic_file.h"
#include "cli-common/fs/read_file.h"
#include "cli-common/text/errno_text.h"

namespace tavrik::config {

namespace {

Error sysError(const std::string& op, const std::string& path, int err) {
    return wrap(op + " " + path, Error(text::ErrnoText(err)));
}

}  // namespace

Result<std::optional<std::string>> KeepBackup(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
        return sysError("stat", path, errno);
    }
    if (!S_ISREG(st.st_mode) || st.st_size == 0) return std::optional<std::string>();
    auto data = fs::ReadFile(path);
    if (!data) return data.error();
    if (data->empty()) return std::optional<std::string>();
    const std::string backup = path + ".bak";
    // A link at the backup's path is replaced, not followed: the backup is ours.
    fs::AtomicFile file(backup, fs::AtomicFile::Kind::Replace);
    if (Error e = file.Write(*data).Commit()) return e;
    return std::optional<std::string>(backup);
}

std::string BackupLogLine(const Result<std::optional<std::string>>& outcome) {
    if (!outcome)
        return "Could not keep the previous configuration file: " + outcome.error().message();
    if (!outcome.value()) return "";
    return "The previous configuration file was kept as " + *outcome.value();
}

}  // namespace tavrik::config
