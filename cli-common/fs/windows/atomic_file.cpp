/*
 * Commits an AtomicFile on Windows. Update first resolves links to the final path and reads its
 * kind and size. A directory is refused, and a file already holding exactly the data is left
 * untouched. Otherwise the data goes to a new owner-only temporary beside the target; it is
 * flushed, closed and moved over the target with write-through. Any failure after the temporary is
 * created deletes it. When access is denied for creating a temporary but the target exists, the
 * target is rewritten in place instead.
 */
#include "cli-common/fs/atomic_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "cli-common/fs/read_file.h"
#include "cli-common/fs/sys_error.h"
#include "cli-common/fs/windows/win32.h"

namespace tavrik::fs {

namespace {

// What is at the path once links are followed.
struct Target {
    std::string path;
    bool exists = false;
    bool directory = false;
    unsigned long long size = 0;
};

// Backup semantics let a directory be opened too. A missing file is no error: the result just has
// exists false and keeps the path as shown.
Result<Target> followLinks(const std::string& shown) {
    Target t{shown};
    win::Handle file(::CreateFileW(win::Widen(shown).c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) {
        const DWORD err = ::GetLastError();
        // Only a missing final part counts as absent; a missing folder gives ERROR_PATH_NOT_FOUND
        // and becomes an open error.
        if (err == ERROR_FILE_NOT_FOUND) return t;
        return win::SysError("open", shown, err);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info))
        return win::SysError("open", shown, ::GetLastError());
    t.exists = true;
    t.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // The two halves are combined; for example, high 1 and low 0 give 4294967296.
    t.size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const std::string final = win::FinalPath(file.get());
    // With no final path available, the shown path is kept as the target.
    if (!final.empty()) t.path = final;
    return t;
}

Error writeAll(HANDLE file, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // Each WriteFile takes a DWORD count, so at most 1 GiB is passed at a time; the loop adds
        // up partial writes until all are written.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        DWORD n = 0;
        if (!::WriteFile(file, data.data() + done, chunk, &n, nullptr))
            return Error(win::SystemMessage(::GetLastError()));
        done += n;
    }
    return {};
}

// Truncates the existing target and writes it through its own handle, so the file keeps its
// security descriptor; errors still name the path as the caller gave it.
Error rewriteInPlace(const std::string& shown, const std::string& target, std::string_view data) {
    win::Handle file(::CreateFileW(win::Widen(target).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                   nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return win::SysError("open", shown, ::GetLastError());
    Error err = writeAll(file.get(), data);
    if (!err && !::FlushFileBuffers(file.get())) err = Error(win::SystemMessage(::GetLastError()));
    // A false result from reset is taken as a failed close, reported only if nothing failed
    // earlier.
    if (!file.reset() && !err) err = Error(win::SystemMessage(::GetLastError()));
    return wrap("write " + shown, err);
}

// A name beside the target that no other writer picks at the same time.
std::string temporaryName(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    char suffix[32];
    // The suffix joins the process id with the counter mixed with the tick count, so successive
    // calls in one process give different names for the retries below.
    std::snprintf(suffix, sizeof suffix, ".tmp-%lx%x", ::GetCurrentProcessId(),
                  counter.fetch_add(1) * 2654435761u ^ static_cast<unsigned>(::GetTickCount64()));
    return target + suffix;
}

}  // namespace

Error AtomicFile::Commit() {
    Target target{path_};
    // Replace skips resolving links, so the temporary lands on the named path itself and replaces
    // a link rather than its target.
    if (kind_ == Kind::Update) {
        auto found = followLinks(path_);
        if (!found) return found.error();
        target = std::move(*found);
    }
    if (target.exists) {
        // EISDIR goes through SysError, so the message reads "is a directory" as it does on POSIX.
        if (target.directory) return SysError("open", path_, EISDIR);
        // Most runs write back exactly what they read: leave such a file
        // alone rather than pay for a flushed replace every time.
        if (target.size == data_.size()) {
            auto current = ReadFile(target.path);
            if (current.ok() && *current == data_) return {};
        }
    }

    // Security attributes that give the temporary, and so the committed file, to the current user
    // alone.
    auto owner = win::OwnerOnly::Make();
    if (!owner) return wrap("open " + path_, owner.error());
    std::string tmp;
    win::Handle file;
    for (int attempt = 0; !file.valid(); ++attempt) {
        tmp = temporaryName(target.path);
        file = win::Handle(::CreateFileW(win::Widen(tmp).c_str(), GENERIC_WRITE, 0,
                                         owner->attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                         nullptr));
        if (file.valid()) break;
        const DWORD err = ::GetLastError();
        // A name clash retries with a fresh name, up to 100 more times.
        if (err == ERROR_FILE_EXISTS && attempt < 100) continue;
        // Only an existing target with access denied falls back to rewriting in place; any other
        // failure ends here.
        if (!target.exists || err != ERROR_ACCESS_DENIED) return win::SysError("open", path_, err);
        return rewriteInPlace(path_, target.path, data_);
    }
    const std::wstring wideTmp = win::Widen(tmp);
    // Closes the handle before deleting, because the temporary was opened with no sharing and
    // cannot be deleted while open.
    auto fail = [&](const char* op, const Error& why) {
        file.reset();
        ::DeleteFileW(wideTmp.c_str());
        return wrap(std::string(op) + " " + path_, why);
    };
    if (Error err = writeAll(file.get(), data_)) return fail("write", err);
    if (!::FlushFileBuffers(file.get()))
        return fail("write", Error(win::SystemMessage(::GetLastError())));
    // The handle is closed before the move for the same reason, and a failed close counts as a
    // failed write.
    if (!file.reset()) return fail("write", Error(win::SystemMessage(::GetLastError())));
    if (!::MoveFileExW(wideTmp.c_str(), win::Widen(target.path).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD err = ::GetLastError();
        ::DeleteFileW(wideTmp.c_str());
        return win::SysError("rename", path_, err);
    }
    return {};
}

}  // namespace tavrik::fs
