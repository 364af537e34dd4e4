// The console terminal: the standard streams, and prompts read from standard
// input through ReadFile a byte at a time, so that nothing after an answer
// is taken (a later prompt, or another program, reads the rest).  The
// console's code page is UTF-8 for the run, so its bytes are UTF-8 as on
// other systems.

#include "cli-common/platform/terminal.h"

#include <windows.h>

#include <iostream>
#include <string>
#include <utility>

#include "cli-common/platform/prompt.h"
#include "cli-common/platform/windows/wide.h"

namespace tavrik::platform {

namespace {

using windows::SystemMessage;

HANDLE input() {
    return GetStdHandle(STD_INPUT_HANDLE);
}

// Standard input a byte at a time, through ReadFile: the byte, -1 at the
// end, or -1 with `code` set.
int readByte(DWORD& code) {
    unsigned char b;
    DWORD got = 0;
    if (!ReadFile(input(), &b, 1, &got, nullptr)) {
        code = GetLastError();
        // A pipe whose writer is gone is the end of the input.
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) code = 0;
        return -1;
    }
    return got == 0 ? -1 : b;
}

// The bytes of standard input; a failure's reason follows `prefix`.
ByteSource stdinBytes(std::string prefix) {
    return [prefix = std::move(prefix)](Error& failure) {
        DWORD code = 0;
        const int b = readByte(code);
        if (code != 0) failure = Error(prefix + SystemMessage(code));
        return b;
    };
}

// ---- visible input ----

Result<std::string> scanWord(std::string* readSoFar) {
    return ScanWord(stdinBytes("read CONIN$: "), readSoFar);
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
    DWORD old = 0;
    if (!GetConsoleMode(input(), &old))
        return AnswerFailure(Error(SystemMessage(GetLastError())), readSoFar);
    gSavedMode = old;
    SetConsoleCtrlHandler(restoreOnControl, TRUE);
    const DWORD quiet =
        (old & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT;
    if (!SetConsoleMode(input(), quiet)) {
        const DWORD code = GetLastError();
        SetConsoleCtrlHandler(restoreOnControl, FALSE);
        return AnswerFailure(Error(SystemMessage(code)), readSoFar);
    }
    auto answer = ScanHiddenLine(stdinBytes(""), readSoFar);
    SetConsoleMode(input(), old);
    SetConsoleCtrlHandler(restoreOnControl, FALSE);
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

std::shared_ptr<Terminal> NewSystemTerminal() {
    return std::make_shared<ConsoleTerminal>();
}

}  // namespace tavrik::platform
