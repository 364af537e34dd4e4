// Keeping a configuration file's bytes before it is replaced: the names a
// backup takes and the log line.  The file work is each system's own
// (backup_file.h).

#include "cli-common/config/backup.h"

#include <utility>

#include "cli-common/config/backup_file.h"

namespace tavrik::config {

namespace internal {

std::string BackupName(const std::string& path, int n) {
    return n == 0 ? path + ".bak" : path + ".bak." + std::to_string(n);
}

}  // namespace internal

Result<std::optional<std::string>> KeepBackup(const std::string& path) {
    auto data = internal::ReadKeepable(path);
    if (!data) return data.error();
    if (!*data || (*data)->empty()) return std::optional<std::string>();
    auto kept = internal::PlaceBackup(path, **data);
    if (!kept) return kept.error();
    return std::optional<std::string>(std::move(*kept));
}

std::string BackupLogLine(const Result<std::optional<std::string>>& outcome) {
    if (!outcome)
        return "Could not keep the previous configuration file: " + outcome.error().message();
    if (!outcome.value()) return "";
    return "The previous configuration file was kept as " + *outcome.value();
}

}  // namespace tavrik::config
