/*
 * Creates a uniquely named directory under the system temporary path.
 */
#pragma once
// A temporary directory for unit tests, removed with its contents.

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace tavrik::sandbox::testing {

class TempDir {
public:
    TempDir() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "tavrik-sandbox-test-XXXXXX").string();
        // mkdtemp replaces the six X characters in tmpl's buffer in place, so tmpl then holds the
        // created path; on failure the path is empty.
        path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing.
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace tavrik::sandbox::testing
