/*
 * Makes a fresh directory under the system temporary directory, writes and reads files relative to
 * it for tests, and deletes the whole tree on destruction, first giving the owner full permissions
 * so that removal can get through. It also probes, once per process, whether symbolic links can be
 * made.
 */
#include "tests/support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace tavrik::testing {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) {
#ifdef _WIN32
    // No mkdtemp: a random name, made until one is new.
    std::random_device random;
    // Up to 100 random names; create_directory returns false when the name already exists, so a
    // clash just tries again.
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "-%08x", static_cast<unsigned>(random()));
        fs::path candidate = fs::temp_directory_path() / (prefix + suffix);
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) path_ = candidate.string();
    }
    if (path_.empty()) {
        std::perror("create_directory");
        std::abort();
    }
#else
    // mkdtemp replaces the six X's in place, which is why the template is a modifiable string.
    std::string tmpl = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    path_ = tmpl;
#endif
}

// Errors go into ec and are otherwise ignored, so the destructor never throws; the permission pass
// stops at the first iteration error.
TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken write permission away from something inside.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string TempDir::writeFile(const std::string& relative, const std::string& content,
                               unsigned mode) const {
    fs::path p = fs::path(path_) / relative;
    fs::create_directories(p.parent_path());
    {
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f << content;
    }
#ifdef _WIN32
    static_cast<void>(mode);  // permission bits are a POSIX notion
#else
    ::chmod(p.c_str(), mode);
#endif
    return p.string();
}

std::optional<std::string> TempDir::readFile(const std::string& relative) const {
    std::ifstream f(fs::path(path_) / relative, std::ios::binary);
    // A missing or unreadable file gives nullopt, while an existing empty file gives an empty
    // string.
    if (!f) return std::nullopt;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool CanMakeSymlinks() {
    // Probed once per process in a throw-away directory; a symlink's target need not exist, so the
    // dangling "target" is enough.
    static const bool can = [] {
        TempDir dir("tavrik-link");
        std::error_code ec;
        fs::create_symlink("target", fs::path(dir.path()) / "link", ec);
        return !ec;
    }();
    return can;
}

}  // namespace tavrik::testing
