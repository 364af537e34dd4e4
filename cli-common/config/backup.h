#pragma once
// Before the loader replaces a configuration file it could not load with the
// default one, the old bytes are kept beside it, so that a file that was
// damaged by a small mistake (a capital letter in `env`) can be mended
// instead of losing its project, region, user name and tokens.

#include <optional>
#include <string>

#include "cli-common/utils/error.h"

namespace tavrik::config {

// Copies the file at `path` (following a symbolic link) beside it, under the
// first free name of `path` + ".bak", ".bak.1", ".bak.2", ..., with
// permission bits 0600, written in full before it appears.  Whatever is
// already at one of these names (an earlier backup, a link, a directory) is
// never replaced nor followed; an earlier backup holding the same bytes is
// reused instead of being copied again.  Returns the backup's path; nothing
// when there is nothing worth keeping (no file, not a regular file, or
// empty); an error such as
//   open /home/u/.tavrik.bak: permission denied
// when the file cannot be read or no backup can be written.
Result<std::optional<std::string>> KeepBackup(const std::string& path);

// The log line that reports the outcome of KeepBackup; empty when there was
// nothing to keep.
std::string BackupLogLine(const Result<std::optional<std::string>>& outcome);

}  // namespace tavrik::config
