// The configuration file as runs load and save it: the fall-back to a
// default record, the kept bytes of a damaged file, the file's permissions,
// and runs in parallel that keep each other's changes.

#include "cli-common/config/store.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli-common/fs/file_lock.h"
#include "cli-common/platform/log.h"
#include "tests/support/owner_only.h"
#include "tests/support/temp_home.h"
#ifdef _WIN32
#include "cli-common/fs/windows/win32.h"
#endif

namespace tavrik::config {
namespace {

namespace fs = std::filesystem;

// This is what a default record writes: Env prod and null credentials, since the default is
// written before Get gives the record its credentials.
const std::string kDefaultFile =
    "env: prod\nuserid: \"\"\nproject: \"\"\nregion: \"\"\nkeypairs: {}\n"
    "corvanecredentials: null\n";
// Default-constructed credentials are written this way: empty strings and the zero time.
const std::string kEmptyCredentials =
    "corvanecredentials:\n  username: \"\"\n  authtoken: \"\"\n"
    "  tokenexpiration: 0001-01-01T00:00:00Z\n  refreshtoken: \"\"\n";

class StoreTest : public ::testing::Test {
protected:
    std::string file() const { return home_.configPath(); }
    // A missing file reads as "<missing>", which no expected text equals.
    std::string contents() const { return home_.readConfig().value_or("<missing>"); }
#ifndef _WIN32
    unsigned mode(const std::string& path) const {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        // Only the permission bits are kept, without the file-type bits of st_mode.
        return st.st_mode & 07777;
    }
#endif
    // A new run on the file.
    std::unique_ptr<Store> open() {
        // Each store has its own record, seen record and lock depth, as a separate run would.
        return NewFileStore(file());
    }
    // Loads through a new run's store and returns the log lines without their
    // time.
    std::vector<std::string> load(std::unique_ptr<Store>& store, UserConfig** out) {
        // The returned pointer belongs to the new store and lives only as long as it does.
        store = open();
        ::testing::internal::CaptureStderr();
        *out = store->Get();
        return logLines(::testing::internal::GetCapturedStderr());
    }
    static std::vector<std::string> logLines(const std::string& err) {
        std::vector<std::string> lines;
        std::istringstream in(err);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.size() > 20 ? line.substr(20) : line);
        return lines;
    }

    testing::TempHome home_;
};

TEST_F(StoreTest, MissingFileIsCreatedWithTheDefaultRecord) {
    std::unique_ptr<Store> store;
    UserConfig* cfg = nullptr;
    // With no file there is nothing to keep, so the only line is the initializing one.
    auto log = load(store, &cfg);
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(log, std::vector<std::string>{"Initializing default config file. . ."});
    EXPECT_EQ(contents(), kDefaultFile);
#ifdef _WIN32
    EXPECT_TRUE(testing::OnlyOwnerMayUse(file()));
#else
    EXPECT_EQ(mode(file()), 0600u);
#endif
    // Loading gives the record credentials although the file holds null.
    ASSERT_TRUE(cfg->CorvaneCredentials);
    // The state is Loaded, so the file is not read again.
    EXPECT_EQ(store->Get(), cfg) << "loaded once";

    // Save reloads the file, whose record also gets empty credentials on loading, and writes it
    // whole. No field changed, yet the null becomes kEmptyCredentials.
    ASSERT_FALSE(store->Save());
    EXPECT_EQ(contents(), "env: prod\nuserid: \"\"\nproject: \"\"\nregion: \"\"\nkeypairs: {}\n" +
                              kEmptyCredentials);
}

TEST_F(StoreTest, UnusableFileIsReplacedByTheDefaultAndKept) {
    const std::string backup = file() + ".bak";
    // Each text fails to load, so it is kept and replaced.
    for (const std::string bad :
         {"env: foo\nproject: keep-me\n", "env: [dev\n", "null\n", "env: DEV\n"}) {
        // Removed so that each case's backup holds that case's bytes.
        fs::remove(backup);
        // Written as 0640 to show that the backup is narrowed to 0600.
        home_.writeConfig(bad, 0640);
        std::unique_ptr<Store> store;
        UserConfig* cfg = nullptr;
        auto log = load(store, &cfg);
        ASSERT_NE(cfg, nullptr) << bad;
        ASSERT_EQ(log.size(), 2u) << bad;
        EXPECT_EQ(log[0], "Initializing default config file. . .");
        EXPECT_NE(log[1].find("The previous configuration file was kept as " + backup),
                  std::string::npos)
            << log[1];
        EXPECT_EQ(contents(), kDefaultFile) << bad;
        // Nothing of the unusable file, such as its project, is carried into the record.
        EXPECT_EQ(cfg->Project, "");
        EXPECT_EQ(home_.readFile(".tavrik.bak"), bad);
#ifdef _WIN32
        EXPECT_TRUE(testing::OnlyOwnerMayUse(backup));
#else
        EXPECT_EQ(mode(backup), 0600u);
#endif
    }
}

TEST_F(StoreTest, BackupFollowsALink) {
    if (!testing::CanMakeSymlinks()) GTEST_SKIP() << "no symbolic links on this system";
    // This text fails to load, so the bytes kept are those of the link's target, and the default
    // is written into that target.
    const std::string target = home_.writeFile("real-config", "env: Prod\nproject: p9\n");
    fs::create_symlink(target, file());
    std::unique_ptr<Store> store;
    UserConfig* cfg = nullptr;
    auto log = load(store, &cfg);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(home_.readFile(".tavrik.bak"), "env: Prod\nproject: p9\n");
    EXPECT_EQ(home_.readFile("real-config"), kDefaultFile);
}

using StoreDeathTest = StoreTest;

TEST_F(StoreDeathTest, ADamagedFileWhoseBytesCannotBeKeptIsLeftAlone) {
    // The threadsafe style runs the test again in a new process for each death check.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A name that leaves no room for a backup's suffix.
    const std::string name(252, 'c');
    // 252 characters plus the four of ".bak" make 256, above the 255-byte name limit of common
    // file systems.
    const std::string path = home_.writeFile(name, "env: Prod\nauthtoken: keep\n", 0600);
    EXPECT_EXIT(NewFileStore(path)->Get(), ::testing::ExitedWithCode(1),
                "Could not keep the previous configuration file, so it was left as it is: ");
    // KeepBackup failed, so LogFatal ended the run before anything was written.
    EXPECT_EQ(home_.readFile(name), "env: Prod\nauthtoken: keep\n");
}

#ifndef _WIN32
// Named pipes and devices in the file system are Linux's.
TEST_F(StoreDeathTest, SpecialFilesAreRefusedWithoutBeingRead) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    // Opening a FIFO for reading would block until a writer came.
    EXPECT_EXIT(open()->Get(), ::testing::ExitedWithCode(1),
                "Cannot use the configuration file .*: it is a named pipe, not a regular file");
    fs::remove(file());
    // stat follows the link, so /dev/null behind it is reported as a device.
    fs::create_symlink("/dev/null", file());
    EXPECT_EXIT(open()->Get(), ::testing::ExitedWithCode(1), "it is a device");
}
#endif

TEST_F(StoreTest, EmptyFileGivesAnEmptyRecordQuietly) {
    // An empty Env skips the identity check, so the empty file loads without a backup or a log
    // line.
    home_.writeConfig("");
    std::unique_ptr<Store> store;
    UserConfig* cfg = nullptr;
    auto log = load(store, &cfg);
    ASSERT_NE(cfg, nullptr);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(cfg->Env, "");
    ASSERT_TRUE(cfg->CorvaneCredentials) << "the record always gets credentials";
    ASSERT_FALSE(store->Save());
    // Save writes every field, empty ones included, and the credentials that loading gave the
    // record.
    EXPECT_EQ(contents(), "env: \"\"\nuserid: \"\"\nproject: \"\"\nregion: \"\"\nkeypairs: {}\n" +
                              kEmptyCredentials);
}

TEST_F(StoreTest, KnownValuesSurviveAndUnknownKeysGo) {
    // extra is not a field of the record, the keypairs are out of order and the expiration has an
    // offset.
    home_.writeConfig(
        "extra: 1\nenv: dev\nproject: p1\nkeypairs:\n  b: \"2\"\n  a: x\n"
        "corvanecredentials:\n  username: u\n  authtoken: t\n"
        "  tokenexpiration: 2030-01-01T00:00:00+01:00\n  refreshtoken: r\n");
    std::unique_ptr<Store> store;
    UserConfig* cfg = nullptr;
    auto log = load(store, &cfg);
    ASSERT_NE(cfg, nullptr);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(cfg->CorvaneCredentials->AuthToken, "t");
    ASSERT_FALSE(store->Save());
    // On saving, extra is gone, the keypairs come sorted by key and the offset is kept as written.
    EXPECT_EQ(contents(),
              "env: dev\nuserid: \"\"\nproject: p1\nregion: \"\"\nkeypairs:\n  a: x\n  b: \"2\"\n"
              "corvanecredentials:\n  username: u\n  authtoken: t\n"
              "  tokenexpiration: 2030-01-01T00:00:00+01:00\n  refreshtoken: r\n");
}

TEST_F(StoreTest, WhatSaveWritesTheNextRunReads) {
    home_.writeConfig("env: dev\nproject: p1\n");
    std::unique_ptr<Store> store;
    UserConfig* cfg = nullptr;
    load(store, &cfg);
    ASSERT_NE(cfg, nullptr);
    // A key of 600 tabs and a value with a byte above 0x7f must come back unchanged.
    cfg->KeyPairs[std::string(600, '\t')] = "long key";
    cfg->KeyPairs["k"] = "-caf\xe9";
    ASSERT_FALSE(store->Save());

    // A new store reads the saved file without falling back to the default.
    auto log = load(store, &cfg);
    ASSERT_NE(cfg, nullptr);
    EXPECT_TRUE(log.empty()) << log.front();
    EXPECT_EQ(cfg->Project, "p1");
    EXPECT_EQ(cfg->KeyPairs.at(std::string(600, '\t')), "long key");
    EXPECT_EQ(cfg->KeyPairs.at("k"), "-caf\xe9");
}

TEST_F(StoreTest, UnwritableFileIsACriticalFailureAfterTwoAttempts) {
    fs::create_directory(file());  // neither readable as a file nor replaceable
    auto store = open();
    ::testing::internal::CaptureStderr();
    // Attempt 0 prints the error; attempt 1 passes it to LogCritical, which prints it too and
    // throws.
    EXPECT_THROW(store->Get(), platform::CriticalFailure);
    auto log = logLines(::testing::internal::GetCapturedStderr());
    const std::string critical =
        "Critical Error: Could not read or write user config file.: writing config: open " +
        file() + ": is a directory";
    EXPECT_EQ(log, (std::vector<std::string>{"Initializing default config file. . .", critical,
                                             "Initializing default config file. . .", critical}));
    // state_ was set to Failed before loading, and the throw left it so.
    EXPECT_EQ(store->Get(), nullptr) << "no record for the rest of the run";
    // With no record, Save returns at once without an error.
    EXPECT_FALSE(store->Save()) << "nothing to save";
}

TEST_F(StoreTest, WritingKeepsTheOwnersBitsAndDropsTheRest) {
#ifdef _WIN32
    // An access list for the owner alone, whatever the file had.
    home_.writeConfig("env: prod\n");
    ASSERT_FALSE(testing::OnlyOwnerMayUse(file()));
    UserConfig cfg;
    cfg.Env = "int";
    ASSERT_FALSE(open()->Write(cfg));
    EXPECT_TRUE(testing::OnlyOwnerMayUse(file()));
    EXPECT_EQ(contents().substr(0, 9), "env: int\n");
#else
    struct Case {
        unsigned before, after;
    } cases[] = {{0644, 0600}, {0666, 0600}, {0600, 0600}, {0700, 0700}, {0640, 0600}};
    for (const auto& c : cases) {
        home_.writeConfig("env: prod\n", c.before);
        ::chmod(file().c_str(), c.before);
        UserConfig cfg;
        cfg.Env = "int";
        ASSERT_FALSE(open()->Write(cfg));
        EXPECT_EQ(mode(file()), c.after) << std::oct << c.before;
        EXPECT_EQ(contents().substr(0, 9), "env: int\n");
    }
#endif
}

TEST_F(StoreTest, WritingGoesThroughASymbolicLinkInOneStep) {
    if (!testing::CanMakeSymlinks()) GTEST_SKIP() << "no symbolic links on this system";
    const std::string target = home_.writeFile("dotfiles/tavrik.yaml", kDefaultFile, 0600);
    fs::create_symlink("dotfiles/tavrik.yaml", file());
    // A reader that opened the old file keeps seeing it whole.
    std::ifstream reader(file());
    UserConfig cfg;
    cfg.Env = "stage";
    // The target is replaced by a new file, so the reader still holds the old one, and the link
    // itself stays a link.
    ASSERT_FALSE(open()->Write(cfg));
    std::stringstream old;
    old << reader.rdbuf();
    EXPECT_EQ(old.str(), kDefaultFile);
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(home_.readFile("dotfiles/tavrik.yaml")->substr(0, 11), "env: stage\n");
    EXPECT_EQ(fs::directory_iterator(home_.path() + "/dotfiles")->path(), target)
        << "no temporary file is left behind";
}

TEST_F(StoreTest, SaveErrorsNameTheConfigurationFile) {
    const std::string missing = home_.path() + "/no/such/dir/.tavrik";
    Error err = NewFileStore(missing)->Write(UserConfig{});
#ifdef _WIN32
    const std::string reason = tavrik::fs::win::SystemMessage(ERROR_PATH_NOT_FOUND);
#else
    const std::string reason = "no such file or directory";
#endif
    // The error names the path that was opened, after the "writing config" prefix.
    EXPECT_EQ(err.message(), "writing config: open " + missing + ": " + reason);
}

// ---- runs that share the file ----

TEST_F(StoreTest, RunsKeepEachOthersChanges) {
    home_.writeConfig("env: prod\nproject: p0\nregion: r0\n");
    auto a = open(), b = open(), idle = open();
    ASSERT_NE(a->Get(), nullptr);
    ASSERT_NE(b->Get(), nullptr);
    ASSERT_NE(idle->Get(), nullptr);
    a->Get()->Project = "p1";
    b->Get()->Region = "r1";
    ASSERT_FALSE(a->Save());
    // b reloads the file with a's p1; only Region differs from b's seen record, so only Region is
    // written onto it.
    ASSERT_FALSE(b->Save());
    // idle writes the file back as it found it.
    ASSERT_FALSE(idle->Save()) << "a run that changed nothing";
    auto after = open();
    EXPECT_EQ(after->Get()->Project, "p1");
    EXPECT_EQ(after->Get()->Region, "r1");

    // A second save of a run writes only what it changed since its first.
    a->Get()->Env = "dev";
    // a's seen record was updated by its first save, so now only Env differs; b's r1 stays
    // although a's record still holds r0.
    ASSERT_FALSE(a->Save());
    EXPECT_EQ(open()->Get()->Region, "r1");
}

TEST_F(StoreTest, CredentialsStoredAtOnceAreWhatOtherRunsFind) {
    home_.writeConfig("env: prod\nproject: p0\n");
    auto a = open(), b = open();
    ASSERT_NE(a->Get(), nullptr);
    ASSERT_NE(b->Get(), nullptr);
    // The file and b's seen record both hold the empty credentials given on loading.
    EXPECT_FALSE(b->StoredByOthers()) << "nothing new yet";

    corvane::Credentials fresh;
    fresh.AuthToken = "access-2";
    fresh.RefreshToken = "refresh-2";
    a->Get()->CorvaneCredentials = std::make_shared<corvane::Credentials>(fresh);
    // StoreNow writes the credentials at once and also updates a's seen credentials.
    a->StoreNow(fresh);
    EXPECT_NE(contents().find("refreshtoken: refresh-2"), std::string::npos);

    // b takes the stored credentials into its seen record and into its own record.
    auto found = b->StoredByOthers();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->RefreshToken, "refresh-2");
    EXPECT_FALSE(b->StoredByOthers()) << "told once";
    // After StoredByOthers and StoreNow, each run's credentials equal its seen ones, so neither
    // Save writes credentials back.
    ASSERT_FALSE(a->Save());
    ASSERT_FALSE(b->Save());
    EXPECT_NE(contents().find("refreshtoken: refresh-2"), std::string::npos)
        << "neither end of run takes the stored credentials back";
}

TEST_F(StoreTest, AHoldWaitsForAnotherRunAndSaysSoOnce) {
    home_.writeConfig("env: prod\n");
    auto other = tavrik::fs::FileLock::Acquire(file() + ".lock");
    ASSERT_TRUE(other.ok());
#ifdef _WIN32
    EXPECT_TRUE(testing::OnlyOwnerMayUse(file() + ".lock"));
#else
    // The lock file is created for the owner alone.
    EXPECT_EQ(mode(file() + ".lock"), 0600u);
#endif
    int said = 0;
    auto store = NewFileStore(file(), [&] { ++said; });
    ASSERT_NE(store->Get(), nullptr);
    std::thread release([&] {
        // 1300 ms is past the one-second wait after which onSlowWait is called.
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        // Moving the lock into a local that ends with the lambda releases it.
        auto gone = std::move(*other);
    });
    {
        auto hold = store->HoldForSignIn();
        auto nested = store->HoldForSignIn();  // the same run's holds share the lock
        // The outer hold waited once; the nested one only raised the depth, so there is no second
        // wait.
        EXPECT_EQ(said, 1);
    }
    release.join();
}

}  // namespace
}  // namespace tavrik::config
