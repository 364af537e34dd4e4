// The Windows file functions: atomic replace with an owner-only DACL, the
// lock, reading and naming open files, and the system's words in errors.
#include <aclapi.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "cli-common/fs/atomic_file.h"
#include "cli-common/fs/fd_path.h"
#include "cli-common/fs/file_lock.h"
#include "cli-common/fs/open_file.h"
#include "cli-common/fs/read_file.h"
#include "cli-common/fs/windows/win32.h"
#include "tests/support/owner_only.h"
#include "tests/support/temp_dir.h"

namespace tavrik::fs {
namespace {

namespace stdfs = std::filesystem;
using Kind = AtomicFile::Kind;

// Joined as text: a narrow std::filesystem::path is not UTF-8 on Windows.
std::string under(const testing::TempDir& dir, const std::string& name) {
    return dir.path() + "\\" + name;
}

// Each kind first creates the file and then replaces it; successive Write calls are joined in
// order. The final count of one entry shows no temporary remains.
TEST(WindowsFiles, AtomicFileWritesReplacesAndLeavesNoTemporaryBehind) {
    testing::TempDir dir;
    const std::string path = under(dir, "config");
    for (Kind kind : {Kind::Update, Kind::Replace}) {
        ASSERT_FALSE(AtomicFile(path, kind).Write("first\n").Commit());
        EXPECT_EQ(*ReadFile(path), "first\n");
        ASSERT_FALSE(AtomicFile(path, kind).Write("sec").Write("ond\n").Commit());
        EXPECT_EQ(*ReadFile(path), "second\n");
        stdfs::remove(path);
    }
    ASSERT_FALSE(AtomicFile(path).Write("x").Commit());
    EXPECT_EQ(std::distance(stdfs::directory_iterator(dir.path()), stdfs::directory_iterator()), 1);
}

TEST(WindowsFiles, NewFilesGrantTheCurrentUserAlone) {
    testing::TempDir dir;
    const std::string path = under(dir, "tokens");
    ASSERT_FALSE(AtomicFile(path).Write("secret").Commit());
    // Requiring at least one entry keeps an empty list from passing as owner-only.
    auto [count, onlyMe] = testing::DaclEntries(path);
    EXPECT_GE(count, 1u);
    EXPECT_TRUE(onlyMe);
    // A file made without that descriptor lets others read it, so the check
    // above tells the two apart.
    const std::string plain = dir.writeFile("plain", "x");
    EXPECT_FALSE(testing::DaclEntries(plain).second);
}

// The 20 ms sleep would let a rewrite show a later write time. An equal time shows the identical
// data left the file untouched; the longer text is then written normally.
TEST(WindowsFiles, UpdateLeavesAnUnchangedFileAlone) {
    testing::TempDir dir;
    const std::string path = dir.writeFile("same", "kept\n");
    const auto before = stdfs::last_write_time(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(AtomicFile(path).Write("kept\n").Commit());
    EXPECT_EQ(stdfs::last_write_time(path), before);
    ASSERT_FALSE(AtomicFile(path).Write("changed\n").Commit());
    EXPECT_EQ(*ReadFile(path), "changed\n");
}

// "no/such/file" lacks a folder, so the system reason is path-not-found; AtomicFile on a folder
// words its error like POSIX, with "is a directory".
TEST(WindowsFiles, ErrorsNameTheStepThePathAndTheSystemsReason) {
    testing::TempDir dir;
    stdfs::create_directory(under(dir, "folder"));
    const std::string missing = under(dir, "no/such/file");
    const std::string folder = under(dir, "folder");
    struct Case {
        std::string got, want;
    };
    const Case cases[] = {
        {ReadFile(missing).error().message(),
         "open " + missing + ": " + win::SystemMessage(ERROR_PATH_NOT_FOUND)},
        {ReadFile(folder).error().message(), "read " + folder + ": is a directory"},
        {AtomicFile(folder).Write("x").Commit().message(), "open " + folder + ": is a directory"},
        {AtomicFile(missing).Write("x").Commit().message(),
         "open " + missing + ": " + win::SystemMessage(ERROR_PATH_NOT_FOUND)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
    // The cause is the reason alone, for callers that word the rest.
    EXPECT_EQ(ReadFile(missing).error().Unwrap().message(),
              win::SystemMessage(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(win::SystemMessage(ERROR_ACCESS_DENIED).empty());
    // System messages must be non-empty and end without a period, so they read cleanly after
    // "path: ".
    EXPECT_NE(win::SystemMessage(ERROR_ACCESS_DENIED).back(), '.');
}

// A name with non-ASCII UTF-8 bytes must turn up under the widened name, with its content read
// back byte for byte.
TEST(WindowsFiles, PathsAreUtf8) {
    testing::TempDir dir;
    const std::string path = under(dir, "n\xc3\xa4me-\xe2\x82\xac");
    ASSERT_FALSE(AtomicFile(path).Write("\xe2\x82\xac").Commit());
    EXPECT_TRUE(stdfs::exists(stdfs::path(win::Widen(path))));
    EXPECT_EQ(*ReadFile(path), "\xe2\x82\xac");
}

// Reading 3 bytes at offset 5 of "0123456789" gives "567". At offset 10, the end, it reads 0, and
// the stream's position stays at 0 throughout.
TEST(WindowsFiles, StreamsOpenByUtf8PathsAndReadAtAnOffsetInPlace) {
    testing::TempDir dir;
    const std::string path = under(dir, "\xe2\x82\xac.zip");
    ASSERT_FALSE(AtomicFile(path).Write("0123456789").Commit());
    auto file = OpenForReading(path);
    ASSERT_TRUE(file) << file.error().message();
    const int fd = ::_fileno(file->get());
    char buf[4] = {};
    EXPECT_EQ(ReadAt(fd, buf, 3, 5), 3);
    EXPECT_EQ(std::string(buf, 3), "567");
    EXPECT_EQ(ReadAt(fd, buf, 4, 10), 0) << "at the end";
    EXPECT_EQ(::_lseeki64(fd, 0, SEEK_CUR), 0) << "the position stays where it was";
}

// Here the folder exists and only the file is missing, so the reason is file-not-found rather than
// path-not-found.
TEST(WindowsFiles, OpeningAMissingFileGivesTheSystemsReason) {
    testing::TempDir dir;
    const std::string missing = under(dir, "missing.zip");
    auto file = OpenForReading(missing);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message(),
              "open " + missing + ": " + win::SystemMessage(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(file.error().Unwrap().message(), win::SystemMessage(ERROR_FILE_NOT_FOUND));
}

// Compared by identity, not text, since the final path the system gives may be spelled differently
// from the path used to open.
TEST(WindowsFiles, PathOfOpenFileNamesTheFileOrNothing) {
    testing::TempDir dir;
    const std::string path = dir.writeFile("named", "x");
    const int fd = ::_wopen(win::Widen(path).c_str(), _O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(stdfs::equivalent(stdfs::path(win::Widen(PathOfOpenFile(fd))),
                                  stdfs::path(win::Widen(path))));
    ::_close(fd);
    EXPECT_EQ(PathOfOpenFile(-1), "");
}

// The second thread, with 50 ms patience, must report a slow wait and still be blocked at 300 ms.
// It gets the lock only after the first is released. A lock in a missing folder fails at open.
TEST(WindowsFiles, TheLockIsExclusiveAndReportsASlowWait) {
    testing::TempDir dir;
    const std::string path = under(dir, "config.lock");
    auto first = FileLock::Acquire(path);
    ASSERT_TRUE(first.ok()) << first.error().message();
    std::atomic<bool> slow{false}, acquired{false};
    std::thread second([&] {
        auto lock = FileLock::Acquire(
            path, [&] { slow = true; }, std::chrono::milliseconds(50));
        acquired = lock.ok();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(slow);
    EXPECT_FALSE(acquired);
    { auto released = std::move(*first); }
    second.join();
    EXPECT_TRUE(acquired);
    EXPECT_EQ(
        FileLock::Acquire(under(dir, "no/dir/x.lock")).error().message(),
        "open " + under(dir, "no/dir/x.lock") + ": " + win::SystemMessage(ERROR_PATH_NOT_FOUND));
}

}  // namespace
}  // namespace tavrik::fs
