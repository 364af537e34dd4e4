#include "tests/support/run_tavrik.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/test_ca.h"

namespace tavrik::testing {

namespace fs = std::filesystem;

std::string TavrikBinary() {
    // Lets CI run the tests against an installed copy instead of the build's.
    if (const char* installed = std::getenv("TAVRIK_TEST_BINARY"); installed && *installed)
        return installed;
    return TAVRIK_BINARY;
}

namespace {

void setNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// A name without a slash, looked up in PATH here: after fork the child may
// only call what is safe there, which a PATH search is not.
std::string onPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return name;
}

}  // namespace

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const TempHome& home, const RunOptions& options) {
    std::map<std::string, std::string> env;
    env["HOME"] = home.path();
    const char* path = std::getenv("PATH");
    env["PATH"] = path ? path : "/usr/local/bin:/usr/bin:/bin";
    env["LANG"] = "C.UTF-8";
    env["SSL_CERT_FILE"] = TestCA::Get().caFile();
    for (const char* name : {"TZ", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* v = std::getenv(name)) env[name] = v;
    for (const auto& [k, v] : options.env) env[k] = v;
    for (const auto& k : options.unset) env.erase(k);
    const std::string file = onPath(program);

    std::vector<std::string> envStrings;
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings;
    argStrings.push_back(program);
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::string cwd = options.cwd.empty() ? home.path() : options.cwd;

    RunResult result;
    int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 ||
        (options.stdinText && pipe2(inPipe, O_CLOEXEC) != 0)) {
        result.err = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    pid_t pid = fork();
    if (pid < 0) {
        result.err = std::string("fork: ") + std::strerror(errno);
        return result;
    }
    if (pid == 0) {
        int in = options.stdinText ? inPipe[0] : open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // A process group of its own, so that a time-out kills its children too.
        setpgid(0, 0);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execve(file.c_str(), argv.data(), envp.data());
        dprintf(2, "exec %s: %s\n", file.c_str(), std::strerror(errno));
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    std::string input = options.stdinText.value_or("");
    std::size_t inputSent = 0;
    int inFd = -1;
    if (options.stdinText) {
        close(inPipe[0]);
        inFd = inPipe[1];
        setNonBlocking(inFd);
        if (input.empty()) {
            close(inFd);
            inFd = -1;
        }
    }
    // A program that exits without reading its input must not kill us.
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);

    auto deadline = std::chrono::steady_clock::now() + options.timeout;
    int outFd = outPipe[0], errFd = errPipe[0];
    setNonBlocking(outFd);
    setNonBlocking(errFd);
    char buf[65536];
    int status = 0;
    bool reaped = false;
    while (outFd >= 0 || errFd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3];
        int n = 0;
        if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
        if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
        if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
        int ready = poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        // A child the program left behind (a browser, say) may hold the
        // pipes open: once the program itself has ended, take what is
        // buffered and stop.
        bool ended = !reaped && waitpid(pid, &status, WNOHANG) == pid;
        if (ended) reaped = true;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == inFd) {
                ssize_t w = write(inFd, input.data() + inputSent, input.size() - inputSent);
                if (w > 0) inputSent += static_cast<std::size_t>(w);
                if (w < 0 && errno != EAGAIN) inputSent = input.size();
                if (inputSent >= input.size()) {
                    close(inFd);
                    inFd = -1;
                }
                continue;
            }
            ssize_t r = read(fds[i].fd, buf, sizeof buf);
            if (r > 0) {
                (fds[i].fd == outFd ? result.out : result.err).append(buf, r);
            } else if (r == 0 || errno != EAGAIN) {
                close(fds[i].fd);
                (fds[i].fd == outFd ? outFd : errFd) = -1;
            }
        }
        if (ended) {
            for (int* fd : {&outFd, &errFd}) {
                if (*fd < 0) continue;
                ssize_t r;
                while ((r = read(*fd, buf, sizeof buf)) > 0)
                    (fd == &outFd ? result.out : result.err).append(buf, r);
            }
            break;
        }
    }
    if (outFd >= 0) close(outFd);
    if (errFd >= 0) close(errFd);
    if (inFd >= 0) close(inFd);
    while (!reaped && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Whatever the program left running (a fake browser, say) goes with it.
    kill(-pid, SIGKILL);
    sigaction(SIGPIPE, &old, nullptr);
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.status = 128 + WTERMSIG(status);
    return result;
}

namespace {

// An absolute path of this machine as a program under Wine names it (Wine
// maps the root to drive Z:).
std::string winePath(const std::string& path) {
    if (path.empty() || path.front() != '/') return path;
    std::string out = "Z:" + path;
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

// The run through Wine: the program's first argument is the binary, paths
// given to it are in Windows form, and since a Windows program takes its
// home from the profile rather than HOME, the configuration file is named.
RunResult runUnderWine(const std::string& wine, const std::string& program,
                       const std::vector<std::string>& args, const TempHome& home,
                       const RunOptions& options) {
    std::vector<std::string> launched{program};
    for (const std::string& arg : args) launched.push_back(winePath(arg));
    RunOptions wineOptions = options;
    auto& env = wineOptions.env;
    for (const char* name :
         {"WINEPREFIX", "WINEARCH", "WINEDEBUG", "WINEDLLOVERRIDES", "WINESERVER", "DISPLAY"})
        if (const char* v = std::getenv(name); v && !env.count(name)) env[name] = v;
    env["TAVRIK_CONFIG"] =
        winePath(env.count("TAVRIK_CONFIG") ? env["TAVRIK_CONFIG"] : home.path() + "/.tavrik");
    const std::string caFile =
        env.count("SSL_CERT_FILE") ? env["SSL_CERT_FILE"] : TestCA::Get().caFile();
    env["SSL_CERT_FILE"] = winePath(caFile);
    // The fake browser is a host program that inherits this environment.
    env["FAKE_BROWSER_SSL_CERT_FILE"] = caFile;
    return RunProgram(wine, launched, home, wineOptions);
}

// TAVRIK_TEST_LAUNCHER: what runs the tool under test (wine), or nothing.
std::string launcher() {
    const char* v = std::getenv("TAVRIK_TEST_LAUNCHER");
    return v ? v : "";
}

}  // namespace

bool UnderLauncher() {
    return !launcher().empty();
}

std::string PathAsToolSees(const std::string& path) {
    return UnderLauncher() ? winePath(path) : path;
}

std::string NoSuchFileReasonOfSystem() {
    return UnderLauncher() ? "File not found" : "no such file or directory";
}

RunResult RunTavrik(const std::vector<std::string>& args, const TempHome& home,
                    const RunOptions& options) {
    return RunUnderLauncher(TavrikBinary(), args, home, options);
}

RunResult RunUnderLauncher(const std::string& program, const std::vector<std::string>& args,
                           const TempHome& home, const RunOptions& options) {
    // Lets the Linux tests drive a Windows build: TAVRIK_TEST_LAUNCHER=wine.
    if (UnderLauncher()) return runUnderWine(launcher(), program, args, home, options);
    return RunProgram(program, args, home, options);
}

}  // namespace tavrik::testing
