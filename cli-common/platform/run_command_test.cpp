/*
 * Checks OpenURL against real shell scripts in a temporary directory. The setting lists programs
 * separated by ":", each with its arguments, and they are tried in order until one exits 0. In the
 * arguments, %s becomes the URL, %% becomes %, and a single-quoted text stays one argument. A
 * missing program counts as a failure, and when every program fails the message joins their
 * failures with "; ".
 */
#include <gtest/gtest.h>

#include <string>

#include "cli-common/platform/browser.h"
#include "tests/support/temp_dir.h"

namespace tavrik::platform {
namespace {

TEST(OpenURL, RunsRealProgramsWithoutAShell) {
    testing::TempDir dir;
    const std::string log = dir.path() + "/log";
    // Each program writes its name and arguments, one to a line, and exits
    // with the status its name ends in.
    const std::string script =
        "#!/bin/sh\n"
        "{ echo \"${0##*/}\"; for a in \"$@\"; do echo \"[$a]\"; done; } >>'" +
        log +
        "'\n"
        "exit \"${0##*-}\"\n";
    // The script logs its base name and each argument in brackets, so word splitting shows. It
    // exits with the number after the last "-" in its name, so fails-3 exits 3 and works-0 exits
    // 0.
    const std::string fails = dir.writeFile("fails-3", script, 0755);
    const std::string works = dir.writeFile("works-0", script, 0755);
    const std::string setting =
        fails + " %s:" + dir.path() + "/missing:" + works + " --app=%s ';echo $HOME' 50%%";

    // The "&" and "$(id)" would be acted on by a shell; the log shows them unchanged.
    const std::string url = "https://id.example/a?b=1&c=$(id)";
    // An absent Error tests false: fails-3 runs, the missing program cannot start, then works-0
    // succeeds.
    EXPECT_FALSE(OpenURL(url, setting));
    EXPECT_EQ(dir.readFile("log").value_or(""), "fails-3\n[" + url +
                                                    "]\n"
                                                    "works-0\n[--app=" +
                                                    url + "]\n[;echo $HOME]\n[50%]\n");

    EXPECT_EQ(OpenURL(url, fails + ":" + dir.path() + "/missing").message(),
              "no browser could be started: exit status 3; exec: \"" + dir.path() +
                  "/missing\": no such file or directory");
}

}  // namespace
}  // namespace tavrik::platform
