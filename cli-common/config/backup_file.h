#pragma once
// What keeping a backup asks of the file system, one implementation per
// system (backup_file.cpp, windows/backup_file.cpp); which name a backup
// takes and when one is worth keeping are backup.cpp's business.

#include <optional>
#include <string>
#include <string_view>

#include "cli-common/utils/error.h"

namespace tavrik::config::internal {

// The n-th name a backup of `path` may take: ".bak", ".bak.1", ".bak.2", ...
std::string BackupName(const std::string& path, int n);

// The bytes of the file at `path` (a link followed); nothing when there is
// no file there or it is not a regular one.
Result<std::optional<std::string>> ReadKeepable(const std::string& path);

// Puts `data` under the first free backup name of `path`, or finds it
// already kept under one of the names before; never replaces nor follows
// what is at a name.
Result<std::string> PlaceBackup(const std::string& path, std::string_view data);

}  // namespace tavrik::config::internal
