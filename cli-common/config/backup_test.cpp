/*
 * Exercises KeepBackup and BackupLogLine in a temporary directory holding one configuration file
 * named cfg. The fixture's helpers write cfg with given bytes, call KeepBackup and reduce its
 * outcome to one short string (a backup name relative to the directory, "nothing", or "error: "
 * and the message), so each test compares plain strings. The tests cover backup naming and the
 * reuse of an identical backup, leaving alone whatever already sits at a backup name, the cases
 * with nothing to keep, error texts carrying the system's reason, and several threads keeping the
 * same file at once.
 */
#include "cli-common/config/backup.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/owner_only.h"
#include "tests/support/temp_dir.h"
#ifdef _WIN32
#include "cli-common/fs/windows/win32.h"
#else
#include "tests/support/as_user.h"
#endif

namespace tavrik::config {
namespace {

namespace stdfs = std::filesystem;

class BackupTest : public ::testing::Test {
protected:
    std::string at(const std::string& relative) const { return dir_.path() + "/" + relative; }
    std::string config() const { return at("cfg"); }
    // Written with mode 0644, so a backup found with 0600 shows that its permission was set, not
    // copied from cfg.
    void damage(const std::string& bytes) const { dir_.writeFile("cfg", bytes, 0644); }
    std::string read(const std::string& relative) const {
        // An absent or unreadable file compares as the text "<missing>", so a failed expectation
        // prints a readable value.
        return dir_.readFile(relative).value_or("<missing>");
    }
    // What KeepBackup returned, as a name relative to the directory.
    std::string keep() const {
        auto kept = KeepBackup(config());
        if (!kept) return "error: " + kept.error().message();
        if (!*kept) return "nothing";
        // Drops the directory and the slash after it: with the directory "/t/d", the result
        // "/t/d/cfg.bak" becomes "cfg.bak".
        return kept->value().substr(dir_.path().size() + 1);
    }
    std::set<std::string> entries() const {
        std::set<std::string> names;
        // Lists only the directory's own names, so a leftover temporary copy beside cfg shows up
        // in the comparison.
        for (const auto& e : stdfs::directory_iterator(dir_.path()))
            names.insert(e.path().filename().string());
        return names;
    }
#ifndef _WIN32
    unsigned mode(const std::string& relative) const {
        struct stat st {};
        // lstat, so a link at the name reports its own mode and not its target's.
        EXPECT_EQ(::lstat(at(relative).c_str(), &st), 0) << relative;
        return st.st_mode & 07777;
    }
#endif

    // gtest makes a new fixture for each test, so each test starts in a directory of its own.
    testing::TempDir dir_;
};

TEST_F(BackupTest, EachDifferentFileGetsANameOfItsOwnAndAnIdenticalOneIsReused) {
    // The steps share one directory and run in order, so each expected name depends on the backups
    // earlier steps left: the fourth step's bytes equal the first's and reuse cfg.bak, while the
    // sixth adds one newline and takes the first free name, cfg.bak.3.
    struct Step {
        std::string bytes;
        std::string kept;
    } steps[] = {
        {"env: Prod\nproject: first\n", "cfg.bak"},
        {"env: Prod\nproject: second\n", "cfg.bak.1"},
        {"env: [\n", "cfg.bak.2"},
        {"env: Prod\nproject: first\n", "cfg.bak"},      // the same bytes: kept already
        {"env: Prod\nproject: second\n", "cfg.bak.1"},   // further along too
        {"env: Prod\nproject: first\n\n", "cfg.bak.3"},  // one byte more is another file
    };
    for (const auto& s : steps) {
        damage(s.bytes);
        EXPECT_EQ(keep(), s.kept) << s.bytes;
        EXPECT_EQ(read(s.kept), s.bytes);
#ifdef _WIN32
        // Windows has no mode bits to compare, so the check is that only the owner may use the
        // backup.
        EXPECT_TRUE(testing::OnlyOwnerMayUse(at(s.kept))) << s.kept;
#else
        EXPECT_EQ(mode(s.kept), 0600u) << s.kept;
#endif
    }
    // Reuse never rewrote an earlier backup: each still holds the bytes it was made from.
    EXPECT_EQ(read("cfg.bak"), "env: Prod\nproject: first\n");
    EXPECT_EQ(read("cfg.bak.1"), "env: Prod\nproject: second\n");
    EXPECT_EQ(read("cfg.bak.2"), "env: [\n");
    EXPECT_EQ(entries(),
              (std::set<std::string>{"cfg", "cfg.bak", "cfg.bak.1", "cfg.bak.2", "cfg.bak.3"}))
        << "no temporary file is left behind";
}

// Each case puts something at cfg.bak before the backup is made; the backup must go to cfg.bak.1,
// while cfg.bak keeps its type and the victim file keeps its bytes. Even a link to a file holding
// the same bytes is not taken as an earlier backup.
TEST_F(BackupTest, WhateverIsAtABackupNameIsNeitherReplacedNorFollowed) {
    const std::string bytes = "env: Prod\n";
    struct Case {
        const char* what;
        bool link;
        std::function<void()> occupy;  // puts something at cfg.bak
    } cases[] = {
        {"a link to a file", true, [&] { stdfs::create_symlink(at("victim"), at("cfg.bak")); }},
        {"a link to a file with the same bytes", true,
         [&] {
             dir_.writeFile("victim", bytes);
             stdfs::create_symlink(at("victim"), at("cfg.bak"));
         }},
        {"a dangling link", true, [&] { stdfs::create_symlink(at("nowhere"), at("cfg.bak")); }},
        {"a directory", false, [&] { stdfs::create_directory(at("cfg.bak")); }},
#ifndef _WIN32
        {"a FIFO", false, [&] { ASSERT_EQ(::mkfifo(at("cfg.bak").c_str(), 0600), 0); }},
#endif
        {"a file with other bytes", false, [&] { dir_.writeFile("cfg.bak", "older\n"); }},
    };
    for (const auto& c : cases) {
        if (c.link && !testing::CanMakeSymlinks()) continue;
        // remove_all because one case leaves a directory at cfg.bak; cfg.bak.1 goes too, since
        // every case expects the backup there.
        stdfs::remove_all(at("cfg.bak"));
        stdfs::remove(at("cfg.bak.1"));
        dir_.writeFile("victim", "the victim's own\n");
        c.occupy();
        // Recorded before KeepBackup runs so that they can be compared afterwards.
        const std::string victim = read("victim");
        const auto type = stdfs::symlink_status(at("cfg.bak")).type();
        damage(bytes);

        EXPECT_EQ(keep(), "cfg.bak.1") << c.what;
        EXPECT_EQ(read("cfg.bak.1"), bytes) << c.what;
        // symlink_status does not follow a link, so it is the link itself whose type must be
        // unchanged.
        EXPECT_EQ(stdfs::symlink_status(at("cfg.bak")).type(), type) << c.what;
        EXPECT_EQ(read("victim"), victim) << c.what;
    }
}

// A dangling link counts as no file, since the file is looked at through the link.
TEST_F(BackupTest, NothingIsKeptWhenThereIsNothingWorthKeeping) {
    struct Case {
        const char* what;
        bool link;
        std::function<void()> make;
    } cases[] = {
        {"no file", false, [] {}},
        {"an empty file", false, [&] { damage(""); }},
        {"a directory", false, [&] { stdfs::create_directory(config()); }},
#ifndef _WIN32
        {"a FIFO", false, [&] { ASSERT_EQ(::mkfifo(config().c_str(), 0600), 0); }},
#endif
        {"a dangling link", true, [&] { stdfs::create_symlink(at("nowhere"), config()); }},
    };
    for (const auto& c : cases) {
        if (c.link && !testing::CanMakeSymlinks()) continue;
        // remove_all because the previous case may have left cfg as a directory.
        stdfs::remove_all(config());
        c.make();
        const auto before = entries();
        EXPECT_EQ(keep(), "nothing") << c.what;
        EXPECT_EQ(entries(), before) << c.what;
    }
}

TEST_F(BackupTest, NoBackupWrittenIsAnErrorWithTheSystemsReason) {
    damage("env: Prod\n");
#ifndef _WIN32
    // A directory the user may read but not write in.
    ASSERT_EQ(::chmod(config().c_str(), 0644), 0);
    // With the directory at 0555, no name can be created in it, so the error names cfg.bak, the
    // name the copy was to take.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);
    EXPECT_EQ(testing::AsUser([&] { return keep(); }),
              "error: open " + config() + ".bak: permission denied");
    // Restored so that the steps after this one, and the directory's removal, can write in it.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0700), 0);

    // A file that cannot be read.
    ASSERT_EQ(::chmod(config().c_str(), 0), 0);
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    EXPECT_EQ(testing::AsUser([&] { return keep(); }),
              "error: open " + config() + ": permission denied");
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0700), 0);
    ASSERT_EQ(::chmod(config().c_str(), 0600), 0);
#endif

    // A name the file system refuses: the temporary copy's name is too long.
    const std::string longName = std::string(245, 'c');
    dir_.writeFile(longName, "env: Prod\n");
    auto kept = KeepBackup(at(longName));
    ASSERT_FALSE(kept.ok());
    // Unwrap gives the system's reason alone, while message() gives it behind the operation and
    // the backup's name.
    const std::string cause = kept.error().Unwrap().message();
#ifdef _WIN32
    // The code differs between systems: too long, an invalid name, or (Wine)
    // no such file.
    const std::set<std::string> reasons = {fs::win::SystemMessage(ERROR_FILENAME_EXCED_RANGE),
                                           fs::win::SystemMessage(ERROR_INVALID_NAME),
                                           fs::win::SystemMessage(ERROR_FILE_NOT_FOUND)};
    EXPECT_EQ(reasons.count(cause), 1u) << cause;
#else
    EXPECT_EQ(cause, "file name too long");
#endif
    EXPECT_EQ(kept.error().message(), "open " + at(longName) + ".bak: " + cause);
    EXPECT_EQ(BackupLogLine(kept), "Could not keep the previous configuration file: open " +
                                       at(longName) + ".bak: " + cause);
    EXPECT_EQ(entries(), (std::set<std::string>{"cfg", longName})) << "nothing is left behind";
}

// link() never replaces an existing name, so only one thread places cfg.bak; each other thread
// gets EEXIST, looks at the same name again, finds the same bytes and reuses it.
TEST_F(BackupTest, RunsKeepingTheSameFileAtOnceShareOneBackup) {
    damage("env: Prod\nproject: shared\n");
    std::vector<std::string> kept(8);
    std::vector<std::thread> threads;
    // Each thread writes only its own element of kept, which is never resized.
    for (auto& k : kept) threads.emplace_back([&] { k = keep(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(kept, std::vector<std::string>(8, "cfg.bak"));
    EXPECT_EQ(entries(), (std::set<std::string>{"cfg", "cfg.bak"}));
}

TEST(BackupLogLine, NamesTheBackupOrTheReason) {
    EXPECT_EQ(BackupLogLine(std::optional<std::string>("/h/.tavrik.bak.2")),
              "The previous configuration file was kept as /h/.tavrik.bak.2");
    // An outcome with nothing kept gives an empty line.
    EXPECT_EQ(BackupLogLine(std::optional<std::string>()), "");
}

}  // namespace
}  // namespace tavrik::config
