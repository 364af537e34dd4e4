// Starting a browser on POSIX systems: posix_spawnp, no shell, and the
// program's exit status as the verdict.

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "cli-common/platform/browser.h"
#include "cli-common/text/errno_text.h"

// The spawned child gets this process's own environment through `environ`, since posix_spawnp is
// passed no environment of its own.
extern char** environ;

namespace tavrik::platform {

// Runs command[0], found through PATH by posix_spawnp, with the whole command as argv and no
// shell. It waits for the child and returns no error only for exit status 0; any other status
// gives "exit status N", and death by a signal gives "signal: N".
Error RunCommand(const Command& command) {
    if (command.empty()) return Error("exec: no program");
    // argv needs non-const char*, so the arguments are copied into `args`, which stays alive until
    // the spawn returns.
    std::vector<std::string> args = command;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns its error number rather than setting errno, which is why `rc` goes to
    // ErrnoText.
    int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return Error("exec: \"" + command[0] + "\": " + text::ErrnoText(rc));
    int status = 0;
    // An interrupted wait is retried; any other waitpid failure ends the call with a "wait:"
    // error.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return Error(std::string("wait: ") + text::ErrnoText(errno));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (WIFEXITED(status)) return Error("exit status " + std::to_string(WEXITSTATUS(status)));
    return Error("signal: " + std::to_string(WTERMSIG(status)));
}

}  // namespace tavrik::platform
