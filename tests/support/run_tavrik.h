#pragma once
// Running the real tavrik binary (or any program) the way a user would, with
// a throw-away home directory, and capturing what it prints.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"

namespace tavrik::testing {

struct RunResult {
    int status = -1;  // exit status; 128+N when killed by signal N
    std::string out;
    std::string err;
    bool timedOut = false;
};

struct RunOptions {
    // Added to (or replacing entries of) the minimal environment.
    std::map<std::string, std::string> env;
    // Names removed from the minimal environment (e.g. SSL_CERT_FILE).
    std::vector<std::string> unset;
    // Text on standard input; without it standard input is /dev/null.
    std::optional<std::string> stdinText;
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
    std::string cwd;  // the home directory when empty
};

// Runs `program` (a path, or a name looked up in PATH) with `args` (argv[0]
// is the program).  The environment
// starts minimal: HOME=<home>, PATH, LANG=C.UTF-8, SSL_CERT_FILE (the test
// CA), TZ when the test process has one, sanitizer options; then
// options.env / options.unset apply.  Killed after the time-out.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const TempHome& home, const RunOptions& options = {});

// RunProgram with the tavrik binary of this build.  With
// TAVRIK_TEST_LAUNCHER=wine (and TAVRIK_TEST_BINARY naming tavrik.exe) it
// runs under Wine: absolute paths among `args`, TAVRIK_CONFIG (the home's
// .tavrik unless given) and SSL_CERT_FILE in Windows form, and Wine's own
// variables passed on.
RunResult RunTavrik(const std::vector<std::string>& args, const TempHome& home,
                    const RunOptions& options = {});

// RunTavrik for another program built for the same system as the binary
// under test (a helper of the tests): through the launcher when one is set.
RunResult RunUnderLauncher(const std::string& program, const std::vector<std::string>& args,
                           const TempHome& home, const RunOptions& options = {});

// Whether the tool under test runs under a launcher (TAVRIK_TEST_LAUNCHER).
bool UnderLauncher();

// `path` as the tool under test names it in its messages: in Windows form
// when it runs under a launcher, else unchanged.
std::string PathAsToolSees(const std::string& path);

// The reason the tool gives for a file that does not exist, where the text
// comes from the system: Wine's message when it runs under a launcher.
std::string NoSuchFileReasonOfSystem();

// Path of the tavrik binary under test.
std::string TavrikBinary();

}  // namespace tavrik::testing
