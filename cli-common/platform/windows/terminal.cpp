// The console terminal: the standard streams, and prompts read from standard
// input through ReadFile a byte at a time, so that nothing after an answer
// is taken (a later prompt, or another program, reads the rest).  The
// console's code page is UTF-8 for the run, so its bytes are UTF-8 as on
// other systems.

#include "cli-common/platform/terminal.h"

#include <windows.h>

#include <iostream>

#include "cli-common/platform/windows/wide.h"
#include "cli-common/platform/word_input.h"

namespace tavrik::platform {

namespace {

using windows::SystemMessage;

HANDLE input() {
    return GetStdHandle(STD_INPUT_HANDLE);
}

// ---- visible input ----

// Standard input a byte at a time, through ReadFile.
int stdinByte(Error& failure) {
    unsigned char b;
    DWORD got = 0;
    if (!ReadFile(input(), &b, 1, &got, nullptr)) {
        const DWORD code = GetLastError();
        // A pipe whose writer is gone is the end of the input.
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return -1;
        failure = Error("read CONIN$: " + SystemMessage(code));
        return -1;
    }
    if (got == 0) return -1;
    return b;
}

Result<std::string> scanWord(std::string* readSoFar) {
    return ScanWord(stdinByte, readSoFar);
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
