#pragma once
// Runs a piece of a test as an ordinary user: root may write anywhere, so a
// test of what a user may not do gives up root in a child of its own.  Header
// only, so that module test programs that link nothing else can use it.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace tavrik::testing {

// The account "nobody".
inline constexpr uid_t kNobody = 65534;

// `fn`'s text, computed as nobody when the tests run as root ("<child
// failed>" when the child could not report it).
inline std::string AsUser(const std::function<std::string()>& fn) {
    if (::geteuid() != 0) return fn();
    int out[2];
    if (::pipe(out) != 0) return "<pipe>";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(1);
        const std::string text = fn();
        ssize_t n = ::write(out[1], text.data(), text.size());
        ::_exit(n == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(out[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "<child failed>";
}

}  // namespace tavrik::testing
