#pragma once
// Making a new name in a directory durable on POSIX systems, where a rename
// or link reaches the disk only once its directory is synced.  (Windows
// asks for it in the move itself, with MOVEFILE_WRITE_THROUGH.)

#include <string>

namespace tavrik::fs {

// The directory part of `path`: "." for a bare name, "/" at the root.
std::string DirName(const std::string& path);

// Syncs the directory holding `path`, as far as the file system allows: the
// entry is in place already, only its durability is at stake, and not
// every file system syncs a directory.
void SyncDirOf(const std::string& path);

}  // namespace tavrik::fs
