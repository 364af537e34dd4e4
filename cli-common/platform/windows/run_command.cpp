// Starting a browser on Windows: a BROWSER entry through CreateProcessW;
// the system's opener (no entry) is the shell, which opens the URL with the
// user's default browser.

#include <windows.h>

#include "cli-common/platform/browser.h"
// windows.h first: shellapi.h relies on its types.
#include <shellapi.h>

#include "cli-common/platform/windows/command_line.h"
#include "cli-common/platform/windows/wide.h"

namespace tavrik::platform {

namespace {

using windows::SystemMessage;
using windows::Widen;

Error shellOpen(const std::string& url) {
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", Widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result > 32) return {};
    return Error(std::string("exec: \"") + kSystemOpener + "\": " + SystemMessage(GetLastError()));
}

}  // namespace

Error RunCommand(const Command& command) {
    if (command.empty()) return Error("exec: no program");
    if (command.size() == 2 && command[0] == kSystemOpener) return shellOpen(command[1]);
    std::vector<std::wstring> words;
    for (const auto& w : command) words.push_back(Widen(w));
    std::wstring line = windows::CommandLine(words);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return Error("exec: \"" + command[0] + "\": " + SystemMessage(GetLastError()));
    // Wine starts a host (non-Windows) program without a Windows process:
    // the call succeeds with no handle, and there is no status to wait for.
    if (process.hProcess == nullptr) return {};
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    const BOOL known = GetExitCodeProcess(process.hProcess, &status);
    const DWORD code = GetLastError();
    CloseHandle(process.hProcess);
    if (!known) return Error("wait: " + SystemMessage(code));
    if (status == 0) return {};
    return Error("exit status " + std::to_string(status));
}

}  // namespace tavrik::platform
