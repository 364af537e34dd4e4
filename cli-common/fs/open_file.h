#pragma once
// Opening a file as a C stream and reading at an offset, with UTF-8 paths on
// every system (Windows takes them through its wide calls).

#include <cstddef>
#include <cstdio>
#include <string>

namespace tavrik::fs {

// std::fopen(path, mode); nullptr with errno set when it fails.
std::FILE* OpenFile(const std::string& path, const char* mode);

// pread(2): up to `size` bytes at `offset`, the file's position left where
// it was; the count read, 0 at the end, -1 with errno set.
long long ReadAt(int fd, char* into, std::size_t size, long long offset);

}  // namespace tavrik::fs
