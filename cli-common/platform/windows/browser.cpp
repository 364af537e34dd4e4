#include "cli-common/platform/browser.h"

#include <iostream>

namespace tavrik::platform {

std::vector<Result<Command>> BrowserCommands(const std::string& url, const std::string&) {
    std::vector<Result<Command>> commands;
    commands.push_back(Command{"start", url});
    return commands;
}

Error RunCommand(const Command&) {
    return Error("exec: not available yet");
}

Error OpenURL(const std::string& url, const std::string& browserSetting, const CommandRunner& run) {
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
