/*
 * Implements AtomicFile::Commit under the Update and Replace rules the header describes. For
 * Update, followLinks resolves the path by hand so that the link's final target is the file
 * written; Replace uses the path as it stands. Commit then does one of three things. It leaves an
 * unchanged private file alone. Otherwise it writes a mkstemp temporary, syncs it, renames it over
 * the target and syncs the directory. When the directory refuses a new file, it rewrites the
 * existing target in place.
 */
#include "cli-common/fs/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "cli-common/fs/read_file.h"
#include "cli-common/fs/sync_dir.h"
#include "cli-common/fs/sys_error.h"

namespace tavrik::fs {

namespace {

// Loops because write may accept fewer bytes than asked; an interrupted call (EINTR) is retried.
Error writeAll(int fd, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error(text::ErrnoText(errno));
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

// What is at the path once symbolic links are followed.
struct Target {
    std::string path;
    bool exists = false;
    struct stat st {};
};

// Gives ELOOP after 40 hops. A missing final target returns exists false with path set to where
// the link points, so a dangling link gets its target created.
Result<Target> followLinks(const std::string& shown) {
    Target t{shown};
    for (int hops = 0;; ++hops) {
        if (::lstat(t.path.c_str(), &t.st) != 0) {
            if (errno != ENOENT) return SysError("open", shown, errno);
            return t;
        }
        if (!S_ISLNK(t.st.st_mode)) {
            t.exists = true;
            return t;
        }
        if (hops == 40) return SysError("open", shown, ELOOP);
        // A link's st_size is the length of its target text; when it is reported as 0, 255 bytes
        // are tried.
        std::vector<char> buf(static_cast<size_t>(t.st.st_size > 0 ? t.st.st_size : 255) + 1);
        ssize_t n = ::readlink(t.path.c_str(), buf.data(), buf.size());
        if (n < 0) return SysError("open", shown, errno);
        std::string link(buf.data(), static_cast<size_t>(n));
        // A relative target resolves against the link's directory, e.g. /home/u/.cfg pointing to
        // cfg/x gives /home/u/cfg/x.
        t.path = link.front() == '/' ? link : DirName(t.path) + "/" + link;
    }
}

Error rewriteInPlace(const std::string& shown, const std::string& target, std::string_view data) {
    // Reached only for an existing target: without O_CREAT the file keeps its owner and mode.
    int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return SysError("open", shown, errno);
    Error err = writeAll(fd, data);
    // fsync runs only after a complete write, and a close error is kept only when nothing failed
    // before it.
    if (!err && ::fsync(fd) != 0) err = Error(text::ErrnoText(errno));
    if (::close(fd) != 0 && !err) err = Error(text::ErrnoText(errno));
    return wrap("write " + shown, err);
}

}  // namespace

Error AtomicFile::Commit() {
    // For Replace, exists stays false and st stays zeroed. The file then gets mode 0600, skips the
    // unchanged check and the chown, and the rename replaces whatever is at the path, a link
    // included.
    Target target{path_};
    if (kind_ == Kind::Update) {
        auto found = followLinks(path_);
        if (!found) return found.error();
        target = std::move(*found);
    }
    const struct stat& st = target.st;

    mode_t mode = 0600;
    if (target.exists) {
        if (S_ISDIR(st.st_mode)) return SysError("open", path_, EISDIR);
        if (::access(target.path.c_str(), W_OK) != 0) return SysError("open", path_, errno);
        // Only the owner's bits survive, e.g. 0644 becomes 0600 and 0755 becomes 0700.
        mode = st.st_mode & 0700;
        // Most runs write back exactly what they read: leave such a file
        // alone rather than pay for a synced replace every time.
        if ((st.st_mode & 077) == 0 && static_cast<size_t>(st.st_size) == data_.size()) {
            auto current = ReadFile(target.path);
            if (current.ok() && *current == data_) return {};
        }
    }

    // The temporary sits beside the target, so the rename stays on one filesystem.
    std::string tmpl = target.path + ".tmp-XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        int err = errno;
        // Only a permission error with an existing target falls back to rewriting in place; a
        // missing target or any other error fails.
        if (!target.exists || (err != EACCES && err != EPERM)) return SysError("open", path_, err);
        return rewriteInPlace(path_, target.path, data_);
    }
    const std::string tmp = tmpl;
    // Closes and removes the temporary before returning; after a failed close the descriptor must
    // not be closed again, hence the separate handling below.
    auto fail = [&](const char* op, const Error& why) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return wrap(std::string(op) + " " + path_, why);
    };
    auto reason = [](int err) { return Error(text::ErrnoText(err)); };
    if (::fchmod(fd, mode) != 0) return fail("open", reason(errno));
    // Copies the existing file's owner and group; this runs only when the caller is root and the
    // file is not already root:root.
    if (target.exists && ::geteuid() == 0 && (st.st_uid != 0 || st.st_gid != 0)) {
        // root rewriting a user's file must not hand it to root.
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) return fail("open", reason(errno));
    }
    if (Error err = writeAll(fd, data_)) return fail("write", err);
    if (::fsync(fd) != 0) return fail("write", reason(errno));
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return SysError("write", path_, err);
    }
    // For Update this replaces the link's target, so the link itself keeps pointing where it did.
    if (::rename(tmp.c_str(), target.path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return SysError("rename", path_, err);
    }
    // Makes the rename itself reach the disk, not just the file's bytes.
    SyncDirOf(target.path);
    return {};
}

}  // namespace tavrik::fs
