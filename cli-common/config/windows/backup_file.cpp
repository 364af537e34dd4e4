#include "cli-common/config/backup_file.h"

#include <atomic>
#include <string_view>
#include <utility>

#include "cli-common/fs/read_file.h"
#include "cli-common/fs/windows/win32.h"

namespace tavrik::config::internal {

namespace win = fs::win;

namespace {

// What is at a name, links not followed.
struct Found {
    bool exists = false;
    bool regular = false;
    unsigned long long size = 0;
};

Result<Found> look(const std::string& name) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(win::Widen(name).c_str(), GetFileExInfoStandard, &data)) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return Found{};
        return win::SysError("open", name, err);
    }
    const DWORD notPlain =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    return Found{true, (data.dwFileAttributes & notPlain) == 0,
                 (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow};
}

bool holds(const std::string& name, const Found& found, std::string_view data) {
    if (!found.regular || found.size != data.size()) return false;
    auto got = fs::ReadFile(name);
    return got.ok() && *got == data;
}

// The backup's bytes in a temporary file beside it, for the current user
// alone and on disk, waiting to be moved under a free name; removed when
// dropped.
class TempCopy {
public:
    TempCopy() = default;
    TempCopy(const TempCopy&) = delete;
    TempCopy& operator=(const TempCopy&) = delete;
    ~TempCopy() {
        if (!path_.empty()) ::DeleteFileW(path_.c_str());
    }

    // `shown` is the backup's name, for the error texts.
    Error Create(const std::string& shown, std::string_view data) {
        auto owner = win::OwnerOnly::Make();
        if (!owner) return wrap("open " + shown, owner.error());
        // A name of its own, as mkstemp gives one: keeps on other threads and
        // in other runs at once each write their own copy, and a copy a run
        // that died left behind is never written into.
        static std::atomic<unsigned> made{0};
        std::wstring path;
        win::Handle file;
        for (int tries = 0; !file.valid(); ++tries) {
            path = win::Widen(shown + ".tmp-" + std::to_string(::GetCurrentProcessId()) + "-" +
                              std::to_string(made++));
            file = win::Handle(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, owner->attributes(),
                                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
            const DWORD err = file.valid() ? ERROR_SUCCESS : ::GetLastError();
            if (!file.valid() && (err != ERROR_FILE_EXISTS || tries == 100))
                return win::SysError("open", shown, err);
        }
        path_ = path;
        DWORD written = 0;
        const bool ok = ::WriteFile(file.get(), data.data(), static_cast<DWORD>(data.size()),
                                    &written, nullptr) &&
                        written == data.size() && ::FlushFileBuffers(file.get());
        const DWORD err = ok ? ERROR_SUCCESS : ::GetLastError();
        if (!file.reset() && ok) return win::SysError("write", shown, ::GetLastError());
        if (!ok) return win::SysError("write", shown, err);
        return {};
    }
    const std::wstring& path() const { return path_; }
    // After a move the temporary name is gone.
    void Release() { path_.clear(); }

private:
    std::wstring path_;
};

}  // namespace

Result<std::string> PlaceBackup(const std::string& path, std::string_view data) {
    TempCopy tmp;
    for (int n = 0;; ++n) {
        const std::string name = BackupName(path, n);
        auto found = look(name);
        if (!found) return found.error();
        if (found->exists) {
            if (holds(name, *found, data)) return name;
            continue;
        }
        if (tmp.path().empty()) {
            if (Error err = tmp.Create(name, data)) return err;
        }
        // Without MOVEFILE_REPLACE_EXISTING the move never replaces what is
        // at the name: a run that took the name meanwhile keeps its backup,
        // and this one looks at it again.
        if (::MoveFileExW(tmp.path().c_str(), win::Widen(name).c_str(), MOVEFILE_WRITE_THROUGH)) {
            tmp.Release();
            return name;
        }
        const DWORD err = ::GetLastError();
        if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) {
            --n;
            continue;
        }
        return win::SysError("rename", name, err);
    }
}

Result<std::optional<std::string>> ReadKeepable(const std::string& path) {
    // The file itself, links followed.
    auto data = fs::ReadFile(path);
    if (!data) {
        WIN32_FILE_ATTRIBUTE_DATA attributes{};
        const bool there =
            ::GetFileAttributesExW(win::Widen(path).c_str(), GetFileExInfoStandard, &attributes);
        const DWORD err = there ? ERROR_SUCCESS : ::GetLastError();
        if (!there && (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND))
            return std::optional<std::string>();
        if (there && (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return std::optional<std::string>();
        return data.error();
    }
    return std::optional<std::string>(std::move(*data));
}

}  // namespace tavrik::config::internal
