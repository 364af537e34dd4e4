#include "cli-common/platform/browser.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

extern char** environ;

namespace tavrik::platform {

namespace {

std::string opener(const std::string& browser) {
#ifdef __APPLE__
    return "open";
#else
    if (!browser.empty()) return browser;
    return "xdg-open";
#endif
}

}  // namespace

Error OpenURL(const std::string& url, const std::string& browser) {
    std::string command = opener(browser);
    // What the tool printed so far must appear before the opener's output.
    std::cout.flush();
    std::fflush(stdout);
    std::cerr.flush();

    std::string arg = url;
    char* argv[] = {command.data(), arg.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, command.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) return Error("exec: \"" + command + "\": " + std::strerror(rc));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return Error(std::string("wait: ") + std::strerror(errno));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (WIFEXITED(status)) return Error("exit status " + std::to_string(WEXITSTATUS(status)));
    return Error("signal: " + std::to_string(WTERMSIG(status)));
}

}  // namespace tavrik::platform
