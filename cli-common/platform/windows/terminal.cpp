// The console terminal: the standard streams, and prompts read from standard
// input through ReadFile a byte at a time, so that nothing after an answer
// is taken (a later prompt, or another program, reads the rest).  The
// console's code page is UTF-8 for the run, so its bytes are UTF-8 as on
// other systems.

#include "cli-common/platform/terminal.h"

#include <windows.h>

#include <iostream>

#include "cli-common/platform/windows/wide.h"

namespace tavrik::platform {

namespace {

using windows::SystemMessage;

HANDLE input() {
    return GetStdHandle(STD_INPUT_HANDLE);
}

// ---- visible input ----

class RuneReader {
public:
    struct Rune {
        long code = -1;  // -1 at the end of input
        std::string bytes;
    };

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
                if ((c & 0xC0) != 0x80) return r;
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
        DWORD got = 0;
        if (!ReadFile(input(), &b, 1, &got, nullptr)) {
            const DWORD code = GetLastError();
            // A pipe whose writer is gone is the end of the input.
            if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return -1;
            failure_ = Error("read CONIN$: " + SystemMessage(code));
            return -1;
        }
        if (got == 0) return -1;
        return b;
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

// While echo is off, Ctrl-C or Ctrl-Break must not leave the console
// without echo: the handler puts the mode back and lets the event take its
// usual course.
DWORD gSavedMode = 0;

BOOL WINAPI restoreOnControl(DWORD) {
    SetConsoleMode(input(), gSavedMode);
    return FALSE;
}

Result<std::string> scanHidden(std::string* readSoFar) {
    auto fail = [&](std::string answer, const Error& cause) -> Result<std::string> {
        if (readSoFar) *readSoFar = std::move(answer);
        return wrap("reading input", cause);
    };
    DWORD old = 0;
    if (!GetConsoleMode(input(), &old)) return fail("", Error(SystemMessage(GetLastError())));
    gSavedMode = old;
    SetConsoleCtrlHandler(restoreOnControl, TRUE);
    const DWORD quiet =
        (old & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT;
    if (!SetConsoleMode(input(), quiet)) {
        const DWORD code = GetLastError();
        SetConsoleCtrlHandler(restoreOnControl, FALSE);
        return fail("", Error(SystemMessage(code)));
    }
    std::string answer;
    DWORD readErr = 0;
    bool sawEOF = false;
    for (;;) {
        char b;
        DWORD got = 0;
        if (!ReadFile(input(), &b, 1, &got, nullptr)) {
            readErr = GetLastError();
            break;
        }
        if (got == 0) {
            sawEOF = true;
            break;
        }
        if (b == '\n') break;
        if (b != '\r') answer.push_back(b);
    }
    SetConsoleMode(input(), old);
    SetConsoleCtrlHandler(restoreOnControl, FALSE);
    if (readErr != 0) return fail(std::move(answer), Error(SystemMessage(readErr)));
    if (sawEOF && answer.empty()) return fail("", Error("EOF"));
    return answer;
}

class ConsoleTerminal : public Terminal {
public:
    std::ostream& Out() override { return std::cout; }
    std::ostream& Err() override { return std::cerr; }
    bool InputIsTTY() override {
        DWORD mode = 0;
        return GetConsoleMode(input(), &mode) != 0;
    }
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
    return std::make_shared<ConsoleTerminal>();
}

}  // namespace tavrik::platform
