// The real terminal: standard streams, and prompts read from standard input
// without the C++ stream buffers, so that nothing after an answer is taken
// from the input (a later prompt, or another program, reads the rest).

#include "cli-common/platform/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>

#include "cli-common/utils/utils.h"

namespace tavrik::platform {

namespace {

// ---- visible input ----

// Reads standard input one byte at a time so that nothing after the answer
// is consumed: a later prompt (or another program) reads the rest.
class RuneReader {
public:
    struct Rune {
        long code = -1;  // -1 at the end of input
        std::string bytes;
    };

    // The next character; at the end of input or on a read failure the code is
    // -1 (failure() tells which).
    Rune get() {
        if (hasPending_) {
            hasPending_ = false;
            return pending_;
        }
        Rune r;
        int b = nextByte();
        if (b < 0) return r;
        r.bytes.push_back(static_cast<char>(b));
        r.code = b;
        int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        if (more > 0) {
            long code = b & (0x3F >> more);
            for (int i = 0; i < more; ++i) {
                int c = nextByte();
                if (c < 0) return r;
                r.bytes.push_back(static_cast<char>(c));
                if ((c & 0xC0) != 0x80) return r;  // not a character we know; kept as bytes
                code = (code << 6) | (c & 0x3F);
            }
            r.code = code;
        }
        return r;
    }
    void unget(Rune r) {
        pending_ = std::move(r);
        hasPending_ = true;
    }
    const Error& failure() const { return failure_; }

private:
    int nextByte() {
        if (failure_) return -1;
        unsigned char b;
        for (;;) {
            ssize_t n = ::read(STDIN_FILENO, &b, 1);
            if (n == 1) return b;
            if (n == 0) return -1;
            if (errno == EINTR) continue;
            failure_ = Error("read /dev/stdin: " + utils::ErrnoText(errno));
            return -1;
        }
    }

    Rune pending_;
    bool hasPending_ = false;
    Error failure_;
};

bool isSpaceRune(long r) {
    switch (r) {
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case ' ':
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return r >= 0x2000 && r <= 0x200A;
    }
}

// One word, and nothing but blanks after it on its line.
Result<std::string> scanWord(std::string* readSoFar) {
    RuneReader in;
    auto fail = [&](std::string answer, const Error& cause) -> Result<std::string> {
        if (readSoFar) *readSoFar = std::move(answer);
        return wrap("reading input", cause);
    };
    for (;;) {
        RuneReader::Rune r = in.get();
        if (r.code < 0) break;
        if (r.code == '\r') {
            RuneReader::Rune next = in.get();
            bool lf = next.code == '\n';
            if (next.code >= 0) in.unget(std::move(next));
            if (lf) continue;
        }
        if (r.code == '\n') return fail("", Error("unexpected newline"));
        if (!isSpaceRune(r.code)) {
            in.unget(std::move(r));
            break;
        }
    }
    if (in.failure()) return fail("", in.failure());
    std::string word;
    for (;;) {
        RuneReader::Rune r = in.get();
        if (r.code < 0) break;
        if (isSpaceRune(r.code)) {
            in.unget(std::move(r));
            break;
        }
        word += r.bytes;
    }
    if (in.failure()) return fail("", in.failure());
    if (word.empty()) return fail("", Error("EOF"));
    for (;;) {
        RuneReader::Rune r = in.get();
        if (r.code < 0 || r.code == '\n') break;
        if (!isSpaceRune(r.code)) return fail(std::move(word), Error("expected newline"));
    }
    if (in.failure()) return fail(std::move(word), in.failure());
    return word;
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
    auto fail = [&](std::string answer, const Error& cause) -> Result<std::string> {
        if (readSoFar) *readSoFar = std::move(answer);
        return wrap("reading input", cause);
    };
    struct termios old {};
    if (::tcgetattr(STDIN_FILENO, &old) != 0) return fail("", Error(utils::ErrnoText(errno)));
    struct termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ICANON | ISIG;
    quiet.c_iflag |= ICRNL;

    gSavedTermios = old;
    SignalGuard guard;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0)
        return fail("", Error(utils::ErrnoText(errno)));

    std::string answer;
    int readErr = 0;
    bool sawEOF = false;
    for (;;) {
        char b;
        ssize_t n = ::read(STDIN_FILENO, &b, 1);
        if (n == 1) {
            if (b == '\n') break;
            if (b != '\r') answer.push_back(b);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            readErr = errno;
        } else {
            sawEOF = true;
        }
        break;
    }
    ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
    if (readErr != 0) return fail(std::move(answer), Error(utils::ErrnoText(readErr)));
    if (sawEOF && answer.empty()) return fail("", Error("EOF"));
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

Result<std::string> Prompt(Terminal& terminal, const std::string& msg, bool hidden,
                           std::string* readSoFar) {
    terminal.Out() << msg << '\n' << std::flush;
    return terminal.ReadAnswer(hidden, readSoFar);
}

std::shared_ptr<Terminal> NewSystemTerminal() {
    return std::make_shared<SystemTerminal>();
}

}  // namespace tavrik::platform
