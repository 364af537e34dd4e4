#include "cli-common/config/store.h"

#ifdef _WIN32
#include "cli-common/fs/windows/win32.h"
#else
#include <sys/stat.h>
#endif

#include <cerrno>

#include "cli-common/config/backup.h"
#include "cli-common/fs/atomic_file.h"
#include "cli-common/fs/file_lock.h"
#include "cli-common/fs/read_file.h"
#include "cli-common/platform/log.h"

namespace tavrik::config {

namespace {

constexpr const char* kInitLine = "Initializing default config file. . .";
constexpr const char* kCriticalLine = "Critical Error: Could not read or write user config file.";

// What is at `path` when it is there but no file: reading a FIFO would
// block the run for good, and a device or socket holds no configuration.
const char* specialKind(const std::string& path) {
#ifdef _WIN32
    fs::win::Handle file(::CreateFileW(
        fs::win::Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) return nullptr;
    switch (::GetFileType(file.get())) {
        case FILE_TYPE_PIPE:
            return "a named pipe";
        case FILE_TYPE_CHAR:
            return "a device";
        default:
            return nullptr;
    }
#else
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return nullptr;
    if (S_ISFIFO(st.st_mode)) return "a named pipe";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    return nullptr;
#endif
}

Error writeRecord(const std::string& path, const UserConfig& cfg) {
    auto text = Marshal(cfg);
    if (!text) return wrap("serializing config", text.error());
    return wrap("writing config", fs::AtomicFile(path).Write(*text).Commit());
}

class FileStore final : public Store {
public:
    FileStore(std::string path, std::function<void()> onSlowWait)
        : path_(std::move(path)), onSlowWait_(std::move(onSlowWait)) {}

    UserConfig* Get() override;
    Error Save() override;
    Error Write(const UserConfig& cfg) override { return writeRecord(path_, cfg); }
    std::string Path() const override { return path_; }
    std::unique_ptr<Hold> HoldForSignIn() override { return std::make_unique<Held>(*this); }
    std::optional<corvane::Credentials> StoredByOthers() override;
    void StoreNow(const corvane::Credentials& creds) override;

private:
    // Runs that share the file take turns while one of them reads, decides
    // and writes.  Nested holds of this run share one lock.
    class Held final : public Hold {
    public:
        explicit Held(FileStore& store) : store_(store) {
            if (store_.depth_++ == 0) {
                auto lock = fs::FileLock::Acquire(store_.path_ + ".lock", store_.onSlowWait_);
                // Without a lock (a home we may not write in) the run goes on
                // as if alone; what it writes fails and is reported anyway.
                if (lock) store_.lock_.emplace(std::move(*lock));
            }
        }
        ~Held() override {
            if (--store_.depth_ == 0) store_.lock_.reset();
        }

    private:
        FileStore& store_;
    };

    Result<UserConfig> loadFromDisk();
    std::unique_ptr<UserConfig> initializeDefault();

    enum class State { NotLoaded, Loaded, Failed };
    std::string path_;
    std::function<void()> onSlowWait_;
    State state_ = State::NotLoaded;
    std::unique_ptr<UserConfig> record_;
    // The record as this run last read or wrote it: what it changed since is
    // what it writes.
    UserConfig seen_;
    std::optional<fs::FileLock> lock_;
    int depth_ = 0;
    // The last text read and the record made from it: a save finds the file
    // as the run left it far more often than not, and need not decode it
    // again.
    std::string lastText_;
    std::optional<UserConfig> lastRecord_;
};

Result<UserConfig> FileStore::loadFromDisk() {
    if (const char* kind = specialKind(path_))
        platform::LogFatal("Cannot use the configuration file " + path_ + ": it is " + kind +
                           ", not a regular file");
    auto text = fs::ReadFile(path_);
    if (!text) return text.error();
    if (lastRecord_ && *text == lastText_) return Clone(*lastRecord_);
    auto cfg = Establish(*text);
    if (!cfg) return cfg.error();
    lastText_ = std::move(*text);
    lastRecord_ = Clone(*cfg);
    return cfg;
}

std::unique_ptr<UserConfig> FileStore::initializeDefault() {
    Held held(*this);
    for (int attempt = 0;; ++attempt) {
        platform::LogPrintln(kInitLine);
        if (attempt == 0) {
            // The bytes of a file that could not be loaded are kept before
            // it is replaced; when they cannot be, it is not replaced.
            auto kept = KeepBackup(path_);
            if (!kept)
                platform::LogFatal(
                    "Could not keep the previous configuration file, so it was "
                    "left as it is: " +
                    kept.error().message());
            const std::string line = BackupLogLine(kept);
            if (!line.empty()) platform::LogPrintln(line);
        }
        auto cfg = std::make_unique<UserConfig>();
        cfg->Env = "prod";
        Error err = writeRecord(path_, *cfg);
        if (!err) return cfg;
        const std::string line = std::string(kCriticalLine) + ": " + err.message();
        if (attempt > 0) platform::LogCritical(line);
        platform::LogPrintln(line);
    }
}

UserConfig* FileStore::Get() {
    switch (state_) {
        case State::Loaded:
            return record_.get();
        case State::Failed:
            return nullptr;
        case State::NotLoaded:
            break;
    }
    // Marked first: a critical failure below leaves no record for the rest
    // of the run.
    state_ = State::Failed;
    auto loaded = loadFromDisk();
    auto cfg = loaded ? std::make_unique<UserConfig>(std::move(*loaded)) : initializeDefault();
    (void)cfg->InitCorvaneCredentials();  // fails for an empty Env; the record still exists
    record_ = std::move(cfg);
    seen_ = Clone(*record_);
    state_ = State::Loaded;
    return record_.get();
}

Error FileStore::Save() {
    if (!record_) return {};
    Held held(*this);
    // Onto the file as it is now; when it cannot be loaded, the run's
    // record replaces it as a whole.
    auto onDisk = loadFromDisk();
    UserConfig out = onDisk ? std::move(*onDisk) : Clone(*record_);
    if (onDisk) ApplyChanges(seen_, *record_, out);
    if (Error err = writeRecord(path_, out)) return err;
    seen_ = Clone(*record_);
    return {};
}

std::optional<corvane::Credentials> FileStore::StoredByOthers() {
    auto onDisk = loadFromDisk();
    if (!onDisk || !onDisk->CorvaneCredentials) return std::nullopt;
    const corvane::Credentials& stored = *onDisk->CorvaneCredentials;
    if (seen_.CorvaneCredentials && seen_.CorvaneCredentials->SameAs(stored)) return std::nullopt;
    // Taken over at once: the run's record never holds a refresh token that
    // another run has spent.
    seen_.CorvaneCredentials = std::make_shared<corvane::Credentials>(stored);
    if (record_ && record_->CorvaneCredentials) *record_->CorvaneCredentials = stored;
    return stored;
}

void FileStore::StoreNow(const corvane::Credentials& creds) {
    if (!record_) return;
    Held held(*this);
    auto onDisk = loadFromDisk();
    UserConfig out = onDisk ? std::move(*onDisk) : Clone(*record_);
    out.CorvaneCredentials = std::make_shared<corvane::Credentials>(creds);
    if (writeRecord(path_, out)) return;
    seen_.CorvaneCredentials = std::make_shared<corvane::Credentials>(creds);
}

class NoHold final : public corvane::TokenStore::Hold {};

}  // namespace

std::unique_ptr<Store> NewFileStore(std::string path, std::function<void()> onSlowWait) {
    return std::make_unique<FileStore>(std::move(path), std::move(onSlowWait));
}

MemoryStore::MemoryStore(UserConfig initial) : record(std::move(initial)) {
    (void)record.InitCorvaneCredentials();
}

Error MemoryStore::Save() {
    if (failure) return failure;
    saved.push_back(Clone(record));
    return {};
}

Error MemoryStore::Write(const UserConfig& cfg) {
    if (failure) return failure;
    saved.push_back(Clone(cfg));
    return {};
}

std::unique_ptr<corvane::TokenStore::Hold> MemoryStore::HoldForSignIn() {
    ++holds;
    return std::make_unique<NoHold>();
}

std::optional<corvane::Credentials> MemoryStore::StoredByOthers() {
    return std::exchange(othersStored, std::nullopt);
}

}  // namespace tavrik::config
