#pragma once
// Opening a file as a C stream and reading at an offset, with UTF-8 paths on
// every system (Windows takes them through its wide calls).

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "cli-common/utils/error.h"

namespace tavrik::fs {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The file at `path` as a binary stream for reading.  Errors read
//   open /home/u/f.zip: no such file or directory
// in the system's words, and their cause (Unwrap) is the reason alone, for
// callers that name the file in words of their own.
Result<File> OpenForReading(const std::string& path);

// pread(2): up to `size` bytes at `offset`, the file's position left where
// it was; the count read, 0 at the end, -1 with errno set.
long long ReadAt(int fd, char* into, std::size_t size, long long offset);

}  // namespace tavrik::fs
