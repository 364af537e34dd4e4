// The runner every end-to-end test relies on: if it mixed up the streams,
// leaked the test's environment or hung on a left-behind process, every
// other test would be wrong in ways hard to trace.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "tests/support/run_tavrik.h"
#include "tests/support/test_ca.h"

namespace tavrik::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs `script` through /bin/sh -c with the same runner the binary uses.
RunResult sh(const std::string& script, const TempHome& home, RunOptions options = {}) {
    return RunProgram("/bin/sh", {"-c", script}, home, options);
}

TEST(Runner, SeparatesStreamsFeedsInputAndReportsStatus) {
    TempHome home;
    struct Case {
        std::string script;
        std::optional<std::string> input;
        std::string out, err;
        int status;
    };
    const std::string big(300000, 'a');
    // The cases cover: output on both streams with input read and exit status 3; no input, so
    // `cat` sees end of input at once; 300000 bytes on each stream, which needs both pipes drained
    // together to avoid a deadlock; and a shell killed by SIGTERM, reported as 128 plus 15.
    const Case cases[] = {
        {"printf out; printf err >&2; read x; echo \"got:$x\"; exit 3", "hello\n", "outgot:hello\n",
         "err", 3},
        {"cat; echo end", std::nullopt, "end\n", "", 0},
        // More than a pipe holds on both streams at once.
        {"head -c 300000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero | tr '\\0' a >&2",
         std::nullopt, big, big, 0},
        {"kill -TERM $$", std::nullopt, "", "", 128 + 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        RunOptions options;
        options.stdinText = c.input;
        auto r = sh(c.script, home, options);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        EXPECT_FALSE(r.timedOut);
    }
}

// Only the variables the runner sets reach the child. A variable of the test process must not
// leak, HOME and SSL_CERT_FILE point at the temporary home and the test CA, and the working
// directory is the home.
TEST(Runner, StartsFromAMinimalEnvironment) {
    TempHome home;
    setenv("TAVRIK_RUNNER_PARENT_ONLY", "1", 1);
    RunOptions options;
    options.env["JWT_DISABLE"] = "1";
    auto r = sh("env; pwd", home, options);
    // Removed at once so the parent variable does not stay set for later tests.
    unsetenv("TAVRIK_RUNNER_PARENT_ONLY");
    EXPECT_THAT(r.out, HasSubstr("HOME=" + home.path() + "\n"));
    EXPECT_THAT(r.out, HasSubstr("SSL_CERT_FILE=" + TestCA::Get().caFile() + "\n"));
    EXPECT_THAT(r.out, HasSubstr("JWT_DISABLE=1\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("TAVRIK_RUNNER_PARENT_ONLY")));
    EXPECT_THAT(r.out, HasSubstr("\n" + home.path() + "\n"));

    // `unset` removes a variable the runner would otherwise set.
    options.unset = {"SSL_CERT_FILE"};
    EXPECT_THAT(sh("env", home, options).out, Not(HasSubstr("SSL_CERT_FILE")));
}

// After a 300 ms timeout, the shell is killed well before its 30 s sleep ends, and the output
// written before the kill is kept.
TEST(Runner, TimeOutKillsAndLeftBehindChildrenDoNotHoldTheRun) {
    TempHome home;
    RunOptions options;
    options.timeout = std::chrono::milliseconds(300);
    auto started = std::chrono::steady_clock::now();
    auto r = sh("echo before; sleep 30", home, options);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.out, "before\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    // A background child keeps the output pipes open after the program ends.
    options.timeout = std::chrono::seconds(20);
    started = std::chrono::steady_clock::now();
    // The background sleep still holds the pipes open, yet the run must end when the shell exits
    // and report its status.
    r = sh("sleep 30 & echo done", home, options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.out, "done\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// Writing a file creates its parent directories. The destructor must remove the whole home even
// with a read-only file in a directory that has lost its write permission.
TEST(Runner, TempHomeFilesAndCleanUp) {
    std::string path;
    {
        TempHome home;
        path = home.path();
        EXPECT_FALSE(home.readConfig().has_value());
        home.writeConfig("env: prod\n");
        EXPECT_EQ(home.readConfig().value_or(""), "env: prod\n");
        home.writeFile("sub/dir/file.txt", "x", 0400);
        EXPECT_EQ(home.readFile("sub/dir/file.txt").value_or(""), "x");
        ASSERT_EQ(::chmod((path + "/sub").c_str(), 0500), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace tavrik::testing
