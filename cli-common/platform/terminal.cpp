// The real terminal: standard streams, and prompts read from standard input
// without the C++ stream buffers, so that nothing after an answer is taken
// from the input (a later prompt, or another program, reads the rest).

#include "cli-common/platform/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <string>
#include <utility>

#include "cli-common/platform/prompt.h"
#include "cli-common/text/errno_text.h"

namespace tavrik::platform {

namespace {

// Standard input a byte at a time, past the C++ stream buffers: the byte,
// -1 at the end, or -1 with `err` set.
int readByte(int& err) {
    unsigned char b;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, &b, 1);
        if (n == 1) return b;
        if (n == 0) return -1;
        if (errno == EINTR) continue;
        err = errno;
        return -1;
    }
}

// The bytes of standard input; a failure's reason follows `prefix`.
ByteSource stdinBytes(std::string prefix) {
    return [prefix = std::move(prefix)](Error& failure) {
        int err = 0;
        const int b = readByte(err);
        if (err != 0) failure = Error(prefix + text::ErrnoText(err));
        return b;
    };
}

// ---- visible input ----

Result<std::string> scanWord(std::string* readSoFar) {
    return ScanWord(stdinBytes("read /dev/stdin: "), readSoFar);
}

// ---- hidden input ----

// While echo is off, an interrupt must not leave the user's terminal without
// echo: the handlers put the terminal back and then let the signal take its
// usual course.
struct termios gSavedTermios;
struct sigaction gPrevInt, gPrevTerm;

void restoreOnSignal(int sig) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTermios);
    ::sigaction(sig, sig == SIGINT ? &gPrevInt : &gPrevTerm, nullptr);
    ::raise(sig);
}

class SignalGuard {
public:
    SignalGuard() {
        struct sigaction sa {};
        sa.sa_handler = restoreOnSignal;
        sigemptyset(&sa.sa_mask);
        installed_[0] = install(SIGINT, sa, gPrevInt);
        installed_[1] = install(SIGTERM, sa, gPrevTerm);
    }
    ~SignalGuard() {
        if (installed_[0]) ::sigaction(SIGINT, &gPrevInt, nullptr);
        if (installed_[1]) ::sigaction(SIGTERM, &gPrevTerm, nullptr);
    }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

private:
    // A signal the process ignores stays ignored.
    static bool install(int sig, const struct sigaction& sa, struct sigaction& prev) {
        if (::sigaction(sig, nullptr, &prev) != 0 || prev.sa_handler == SIG_IGN) return false;
        return ::sigaction(sig, &sa, nullptr) == 0;
    }
    bool installed_[2] = {false, false};
};

Result<std::string> scanHidden(std::string* readSoFar) {
    struct termios old {};
    if (::tcgetattr(STDIN_FILENO, &old) != 0)
        return AnswerFailure(Error(text::ErrnoText(errno)), readSoFar);
    struct termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ICANON | ISIG;
    quiet.c_iflag |= ICRNL;

    gSavedTermios = old;
    SignalGuard guard;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0)
        return AnswerFailure(Error(text::ErrnoText(errno)), readSoFar);
    auto answer = ScanHiddenLine(stdinBytes(""), readSoFar);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
    return answer;
}

class SystemTerminal : public Terminal {
public:
    std::ostream& Out() override { return std::cout; }
    std::ostream& Err() override { return std::cerr; }
    bool InputIsTTY() override { return ::isatty(STDIN_FILENO) == 1; }
    Result<std::string> ReadAnswer(bool hidden, std::string* readSoFar) override {
        return hidden ? scanHidden(readSoFar) : scanWord(readSoFar);
    }
};

}  // namespace

std::shared_ptr<Terminal> NewSystemTerminal() {
    return std::make_shared<SystemTerminal>();
}

}  // namespace tavrik::platform
