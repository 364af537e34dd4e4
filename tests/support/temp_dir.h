#pragma once
// A temporary directory for a test, removed with everything in it when the
// object goes away.

#include <optional>
#include <string>

namespace tavrik::testing {

class TempDir {
public:
    // The directory is made under the system's temporary directory with a
    // name that starts with `prefix`.
    explicit TempDir(const std::string& prefix = "tavrik-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Files relative to the directory; parents are created.  Returns the
    // file's full path.
    std::string writeFile(const std::string& relative, const std::string& content,
                          unsigned mode = 0644) const;
    // The file's bytes, or nothing when it cannot be read.
    std::optional<std::string> readFile(const std::string& relative) const;

private:
    std::string path_;
};

// Whether this process may make symbolic links: Windows lets only a
// privileged or developer-mode user make them, and Wine makes none.
bool CanMakeSymlinks();

}  // namespace tavrik::testing
