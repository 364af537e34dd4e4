// The browser on Windows.  BROWSER is read as elsewhere except that its
// entries are separated by semicolons, the system's list separator, since
// a colon belongs to a drive letter.  Without an entry the URL goes to the
// shell, which opens it with the user's default browser.

#include "cli-common/platform/browser.h"

#include <windows.h>
// windows.h first: shellapi.h relies on its types.
#include <shellapi.h>

#include <cstdio>
#include <iostream>

#include "cli-common/platform/windows/command_line.h"
#include "cli-common/platform/windows/wide.h"

namespace tavrik::platform {

namespace {

using windows::SystemMessage;
using windows::Widen;

// The command standing for the shell's own opener (kSystemOpener).
constexpr const char* kShellOpen = kSystemOpener;

Error shellOpen(const std::string& url) {
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", Widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result > 32) return {};
    return Error(std::string("exec: \"") + kShellOpen + "\": " + SystemMessage(GetLastError()));
}

}  // namespace

Error RunCommand(const Command& command) {
    if (command.empty()) return Error("exec: no program");
    if (command.size() == 2 && command[0] == kShellOpen) return shellOpen(command[1]);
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

Error OpenURL(const std::string& url, const std::string& browserSetting, const CommandRunner& run) {
    // What the tool printed so far must appear before the programs' output.
    std::cout.flush();
    std::fflush(stdout);
    std::cerr.flush();

    std::string reasons;
    for (const auto& command : BrowserCommands(url, browserSetting)) {
        Error err = command ? run(*command) : command.error();
        if (!err) return {};
        if (!reasons.empty()) reasons += "; ";
        reasons += err.message();
    }
    return Error("no browser could be started: " + reasons);
}

void ShowURL(const std::string& url, const std::string& browserSetting, std::ostream& err,
             const CommandRunner& run) {
    if (OpenURL(url, browserSetting, run)) err << kNoBrowserLine << '\n' << std::flush;
}

}  // namespace tavrik::platform
