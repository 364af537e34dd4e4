/*
 * Tests AtomicFile on POSIX through a fixture that works in a fresh temporary directory. Each test
 * commits through the commit helper, then checks contents, permission bits, inode identity and the
 * exact set of directory entries. Together these show what was written, whether the old file was
 * replaced, and that no temporary file stays behind. The cases cover the bits given to written
 * files, Update following links where Replace swaps the link itself, when Update leaves a file
 * untouched, how errors are worded, and runs as an ordinary user or as root.
 */
#include "cli-common/fs/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "tests/support/as_user.h"
#include "tests/support/temp_dir.h"

namespace tavrik::fs {
namespace {

namespace stdfs = std::filesystem;
using Kind = AtomicFile::Kind;

using testing::kNobody;

class AtomicFileTest : public ::testing::Test {
protected:
    // Joined as text rather than through std::filesystem, so the path handed to AtomicFile is
    // spelled exactly as the expected error messages spell it.
    std::string at(const std::string& relative) const { return dir_.path() + "/" + relative; }
    std::string write(const std::string& relative, const std::string& content,
                      unsigned mode = 0600) const {
        return dir_.writeFile(relative, content, mode);
    }
    std::optional<std::string> read(const std::string& relative) const {
        return dir_.readFile(relative);
    }
    // lstat reports a symbolic link as itself rather than its target; the 07777 mask drops the
    // file type, so a regular file with st_mode 0100600 gives 0600.
    unsigned mode(const std::string& relative) const {
        struct stat st {};
        EXPECT_EQ(::lstat(at(relative).c_str(), &st), 0) << relative;
        return st.st_mode & 07777;
    }
    // Every path under the directory, relative to it, such as "real/file"; comparing against an
    // exact set catches any leftover temporary.
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& e : stdfs::recursive_directory_iterator(dir_.path()))
            names.insert(e.path().lexically_relative(dir_.path()).string());
        return names;
    }
    // Builds, writes and commits in one expression; an Error that tests false means success, which
    // is why callers use ASSERT_FALSE.
    static Error commit(const std::string& path, const std::string& data, Kind kind) {
        return AtomicFile(path, kind).Write(data).Commit();
    }

    testing::TempDir dir_;
};

TEST_F(AtomicFileTest, WrittenFilesKeepOnlyTheOwnersBits) {
    // Update keeps the owner's bits of an existing file and drops the group and other bits, so
    // 0755 becomes 0700; a new file, and every Replace here, gets 0600, even when the old file was
    // 0700.
    struct Case {
        Kind kind;
        std::optional<unsigned> before;
        unsigned after;
    } cases[] = {
        {Kind::Update, std::nullopt, 0600}, {Kind::Update, 0644, 0600},
        {Kind::Update, 0755, 0700},         {Kind::Replace, std::nullopt, 0600},
        {Kind::Replace, 0700, 0600},
    };
    for (const auto& c : cases) {
        // The previous case leaves "f" behind, so it is removed first; otherwise the cases with no
        // earlier file would find one.
        stdfs::remove(at("f"));
        if (c.before) write("f", "old", *c.before);
        ASSERT_FALSE(commit(at("f"), "new text", c.kind));
        EXPECT_EQ(read("f"), "new text");
        EXPECT_EQ(mode("f"), c.after) << std::oct << c.before.value_or(0);
        EXPECT_EQ(entries(), std::set<std::string>{"f"}) << "no temporary file is left behind";
    }
}

// "link" points to "middle", which points to "real/file", so Update must follow two levels of
// links to reach the file it rewrites.
TEST_F(AtomicFileTest, UpdateWritesThroughLinksAndReplaceReplacesThem) {
    write("real/file", "old");
    stdfs::create_symlink("real/file", at("middle"));
    stdfs::create_symlink("middle", at("link"));
    ASSERT_FALSE(commit(at("link"), "through", Kind::Update));
    EXPECT_TRUE(stdfs::is_symlink(at("link")));
    EXPECT_TRUE(stdfs::is_symlink(at("middle")));
    EXPECT_EQ(read("real/file"), "through");
    EXPECT_EQ(entries(), (std::set<std::string>{"link", "middle", "real", "real/file"}));

    // A link to nothing yet makes its target.
    stdfs::create_symlink(at("real/new"), at("dangling"));
    ASSERT_FALSE(commit(at("dangling"), "made", Kind::Update));
    EXPECT_EQ(read("real/new"), "made");
    // A file created at the end of a dangling link gets the same 0600 as any new file.
    EXPECT_EQ(mode("real/new"), 0600u);

    ASSERT_FALSE(commit(at("link"), "instead", Kind::Replace));
    EXPECT_FALSE(stdfs::is_symlink(at("link")));
    EXPECT_EQ(read("link"), "instead");
    EXPECT_EQ(read("real/file"), "through") << "the link's old target is left alone";
}

// Each case holds the old file open, then checks its link count after the commit: 0 means a new
// file was renamed over it, 1 means it was left in place.
TEST_F(AtomicFileTest, UpdateLeavesAFileAloneOnlyWhenNothingWouldChange) {
    struct Case {
        Kind kind;
        unsigned before;
        std::string data;
        bool replaced;
    } cases[] = {
        {Kind::Update, 0600, "same", false},
        {Kind::Update, 0700, "same", false},
        {Kind::Update, 0600, "diff", true},  // same size, other bytes
        {Kind::Update, 0600, "same!", true},
        {Kind::Update, 0640, "same", true},  // its bits must still change
        {Kind::Replace, 0600, "same", true},
    };
    for (const auto& c : cases) {
        write("f", "same", c.before);
        // The open descriptor keeps the old file's inode from being reused.
        int fd = ::open(at("f").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_FALSE(commit(at("f"), c.data, c.kind));
        struct stat old {};
        ASSERT_EQ(::fstat(fd, &old), 0);
        ::close(fd);
        // The 0700 case is left alone because it has no group or other bits to drop; the 0640 case
        // holds the same bytes but must be replaced to lose its group bit.
        EXPECT_EQ(old.st_nlink == 0, c.replaced) << c.data << " " << std::oct << c.before;
        EXPECT_EQ(read("f"), c.data);
    }
}

// Each message reads "step path: reason", with the path as given; for "dir", Update fails at open,
// but Replace fails only when renaming its finished temporary over the directory.
TEST_F(AtomicFileTest, ErrorsNameTheStepAndThePathAsGiven) {
    ::mkdir(at("dir").c_str(), 0700);
    write("dir/inside", "x");
    stdfs::create_symlink("loop-b", at("loop-a"));
    stdfs::create_symlink("loop-a", at("loop-b"));
    stdfs::create_symlink("dir", at("to-dir"));
    struct Case {
        std::string path;
        Kind kind;
        std::string step, reason;
    } cases[] = {
        {"dir", Kind::Update, "open", "is a directory"},
        {"to-dir", Kind::Update, "open", "is a directory"},
        {"dir", Kind::Replace, "rename", "is a directory"},
        {"no/such/f", Kind::Update, "open", "no such file or directory"},
        {"no/such/f", Kind::Replace, "open", "no such file or directory"},
        {"loop-a", Kind::Update, "open", "too many levels of symbolic links"},
    };
    const auto before = entries();
    for (const auto& c : cases) {
        Error err = commit(at(c.path), "data", c.kind);
        EXPECT_EQ(err.message(), c.step + " " + at(c.path) + ": " + c.reason);
        EXPECT_EQ(err.Unwrap().message(), c.reason);
        // The set of entries must be unchanged after every failure, so a failing Replace must also
        // remove its temporary.
        EXPECT_EQ(entries(), before) << c.path << ": nothing is left behind";
    }
}

// The message of `fn`'s error as an ordinary user, or "" when it succeeded.
std::string asUser(const std::function<Error()>& fn) {
    return testing::AsUser([&] { return fn().message(); });
}

// With mode 0500 on "closed", no temporary can be created beside its file. Update then rewrites
// the file in place: the inode and the 0644 bits stay the same. Replace and a new name both fail
// at open.
TEST_F(AtomicFileTest, InADirectoryClosedToUsOnlyUpdateRewritesInPlace) {
    const std::string closed = at("closed");
    const std::string file = write("closed/f", "old bytes", 0644);
    if (::geteuid() == 0) {
        // The child, an ordinary user, owns both and reaches them.
        ::chmod(dir_.path().c_str(), 0711);
        ::chown(closed.c_str(), kNobody, kNobody);
        ::chown(file.c_str(), kNobody, kNobody);
    }
    ::chmod(closed.c_str(), 0500);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    EXPECT_EQ(asUser([&] { return commit(file, "new", Kind::Update); }), "");
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten in place";
    EXPECT_EQ(after.st_mode & 07777, 0644u) << "in place, the bits cannot change";
    EXPECT_EQ(read("closed/f"), "new");

    EXPECT_EQ(asUser([&] { return commit(file, "other", Kind::Replace); }),
              "open " + file + ": permission denied");
    EXPECT_EQ(asUser([&] { return commit(closed + "/g", "new", Kind::Update); }),
              "open " + closed + "/g: permission denied");
    EXPECT_EQ(read("closed/f"), "new");
    ::chmod(closed.c_str(), 0700);
    EXPECT_EQ(entries(), (std::set<std::string>{"closed", "closed/f"}));
}

// As root, rewriting a file owned by nobody must leave nobody as its owner and group, not root.
TEST_F(AtomicFileTest, RootRewritingAUsersFileLeavesItTheirs) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const std::string file = write("f", "old", 0600);
    ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
    ASSERT_FALSE(commit(file, "new", Kind::Update));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
    EXPECT_EQ(read("f"), "new");
}

}  // namespace
}  // namespace tavrik::fs
