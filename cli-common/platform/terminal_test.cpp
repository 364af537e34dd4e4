/*
 * Tests the system terminal's prompts by swapping the process's standard input: a pipe for visible
 * answers and for a hidden prompt with no terminal, and a pseudo-terminal for hidden answers. Each
 * `scan` makes a fresh system terminal and runs one `Prompt`, keeping either the answer or what
 * was read before the failure, along with the error. `StdinFrom` swaps descriptor 0 and puts the
 * saved one back on destruction. `PipedStdin` fills a pipe and closes its write end before
 * redirecting. Hidden tests type only after echo is off, and the signal test runs the prompt in a
 * forked child so it can be killed.
 */
#include "cli-common/platform/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <thread>
#include <vector>

namespace tavrik::platform {
namespace {

// A prompt's answer, or what was read before its failure with the failure.
struct Scanned {
    std::string answer;
    Error err;
};

// Each call makes a new terminal on the same descriptor 0, so a later scan starts at the first
// byte the earlier one left unread.
Scanned scan(const std::string& msg, bool hidden) {
    auto terminal = NewSystemTerminal();
    std::string soFar;
    auto got = Prompt(*terminal, msg, hidden, &soFar);
    // An empty `Error` tests false and has an empty message, which is what cases expecting no
    // error compare against.
    if (got) return {*got, {}};
    return {soFar, got.error()};
}

// Puts `fd` on standard input for the life of the object.
class StdinFrom {
public:
    // The original descriptor is duplicated before it is overwritten so the destructor can restore
    // it; `fd` stays open and remains the caller's to close.
    explicit StdinFrom(int fd) : saved_(::dup(STDIN_FILENO)) { ::dup2(fd, STDIN_FILENO); }
    ~StdinFrom() {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }

private:
    int saved_;
};

// Standard input fed from a pipe holding `text`, closed after it.
class PipedStdin {
public:
    explicit PipedStdin(const std::string& text) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        // Nothing reads until the prompt runs, so the whole text must fit in the pipe's buffer or
        // this write blocks.
        EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fds[1]);
        // The write end is already closed, so the prompt sees end of input right after `text`;
        // once `fds[0]` is closed, descriptor 0 is the only read end left.
        redirect_.emplace(fds[0]);
        ::close(fds[0]);
    }

private:
    std::optional<StdinFrom> redirect_;
};

TEST(SystemTerminal, VisibleReadsOneWordFromItsLine) {
    struct Case {
        std::string input;
        std::string answer;
        std::string error;
    } cases[] = {
        {"  alice  \n", "alice", ""},
        {"alice\r\n", "alice", ""},
        {"alice", "alice", ""},  // the end of input also ends the line
        {"héllo wörld\n", "héllo", "reading input: expected newline"},
        {"alice bob\n", "alice", "reading input: expected newline"},
        {"\n", "", "reading input: unexpected newline"},
        {"   \r\n", "", "reading input: unexpected newline"},
        {"", "", "reading input: EOF"},
        {"  ", "", "reading input: EOF"},
        {"a\xc2\xa0"
         "b\n",
         "a", "reading input: expected newline"},  // no-break space
    };
    // Each case gets a fresh pipe, and standard input is restored when `in` goes out of scope at
    // the end of the iteration.
    for (const auto& c : cases) {
        PipedStdin in(c.input);
        ::testing::internal::CaptureStdout();
        Scanned got = scan("Name:", false);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Name:\n");
        EXPECT_EQ(got.answer, c.answer) << c.input;
        EXPECT_EQ(got.err.message(), c.error) << c.input;
    }
}

TEST(SystemTerminal, VisibleLeavesTheNextLineUnread) {
    PipedStdin in("alice\nbob\n");
    ::testing::internal::CaptureStdout();
    // Both scans read from one pipe: "bob" arrives only if the first read stopped at the newline
    // after "alice".
    Scanned first = scan("1", false);
    Scanned second = scan("2", false);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(first.answer, "alice");
    EXPECT_EQ(second.answer, "bob");
    EXPECT_FALSE(second.err);
}

TEST(SystemTerminal, HiddenNeedsATerminal) {
    PipedStdin in("secret\n");
    ::testing::internal::CaptureStdout();
    Scanned got = scan("Password:", true);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(got.answer, "");
    // A pipe is not a terminal, so switching echo off fails with the system's ENOTTY text, and
    // nothing is read.
    EXPECT_EQ(got.err.message(), "reading input: inappropriate ioctl for device");
}

// A pseudo-terminal standing in for the user's terminal.
class Pty {
public:
    // `master` is the test's side and `slave` stands for the user's terminal; the default
    // attributes leave echo on.
    Pty() { EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
    ~Pty() {
        ::close(master);
        ::close(slave);
    }
    void type(const std::string& keys) const {
        EXPECT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // What the terminal showed, read until it stays quiet.
    std::string screen() const {
        std::string out;
        char buf[256];
        // Each round waits up to 100 ms, so the loop ends after 100 ms with nothing new on the
        // screen.
        while (::poll(std::vector<pollfd>{{master, POLLIN, 0}}.data(), 1, 100) > 0) {
            ssize_t n = ::read(master, buf, sizeof buf);
            // A read of 0 or an error ends the loop as well.
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
    bool echoOn() const {
        termios t{};
        ::tcgetattr(slave, &t);
        // The prompt changes these attributes through descriptor 0, which is a duplicate of
        // `slave`, so the change shows up here.
        return (t.c_lflag & ECHO) != 0;
    }
    int master = -1, slave = -1;
};

TEST(SystemTerminal, HiddenReadsALineWithoutShowingIt) {
    struct Case {
        std::string keys;
        std::string answer;
        std::string error;
    } cases[] = {
        {"s3cret pass\n", "s3cret pass", ""},
        {"s3cret\r", "s3cret", ""},          // the terminal turns Return into a line break
        {"abc\x04\x04", "abc", ""},          // end of input after some characters
        {"\x04", "", "reading input: EOF"},  // end of input before any
    };
    for (const auto& c : cases) {
        Pty pty;
        ASSERT_TRUE(pty.echoOn());
        StdinFrom in(pty.slave);
        // The user types once the prompt has switched echo off.
        std::thread typist([&] {
            // The 10-second limit stops the typist from spinning forever if the prompt never turns
            // echo off. Keys typed while echo is on would be echoed onto the screen.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (pty.echoOn() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            pty.type(c.keys);
        });
        ::testing::internal::CaptureStdout();
        Scanned got = scan("Password:", true);
        // Joining first guarantees every key has been written before the screen and the echo state
        // are checked.
        typist.join();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Password:\n");
        EXPECT_EQ(got.answer, c.answer);
        EXPECT_EQ(got.err.message(), c.error);
        EXPECT_EQ(pty.screen().find("s3cret"), std::string::npos);
        EXPECT_TRUE(pty.echoOn()) << "echo must come back after the answer";
    }
}

TEST(SystemTerminal, HiddenPromptGivesEchoBackWhenInterrupted) {
    for (int sig : {SIGINT, SIGTERM}) {
        Pty pty;
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child blocks in the hidden prompt because nothing is ever typed, until the parent
        // signals it.
        if (child == 0) {
            // A shell starts background jobs with SIGINT ignored, and the
            // prompt rightly leaves an ignored signal alone: give the child a
            // foreground program's dispositions.
            ::signal(SIGINT, SIG_DFL);
            ::signal(SIGTERM, SIG_DFL);
            ::dup2(pty.slave, STDIN_FILENO);
            // Output goes to /dev/null so the child's prompt text does not mix with the test's own
            // output.
            int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, STDOUT_FILENO);
            (void)scan("Password:", true);
            ::_exit(0);
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pty.echoOn() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(pty.echoOn()) << "the prompt never switched echo off";
        ::kill(child, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The child must die by the signal itself; it must not exit normally or survive it.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
        // The child has died, so only the prompt's own handling before death could have turned
        // echo back on.
        EXPECT_TRUE(pty.echoOn()) << "signal " << sig;
    }
}

}  // namespace
}  // namespace tavrik::platform
