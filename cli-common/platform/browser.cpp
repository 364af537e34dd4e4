// The BROWSER setting read into the commands to try, and the commands tried
// in turn: the same on every system but for the list separator and the
// opener used without an entry (browser.h).  How a command is started is
// each system's own (run_command.cpp).

#include "cli-common/platform/browser.h"

#include <cstdio>
#include <iostream>
#include <optional>
#include <string_view>

namespace tavrik::platform {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The words of one entry; nothing when a quote is left open.
std::optional<std::vector<std::string>> splitWords(std::string_view entry) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (size_t i = 0; i < entry.size(); ++i) {
        const char c = entry[i];
        if (isBlank(c)) {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c != '\'' && c != '"') {
            word += c;
            continue;
        }
        const size_t close = entry.find(c, i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        word.append(entry.substr(i + 1, close - i - 1));
        i = close;
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

// `word` with "%s" replaced by the URL and "%%" by "%"; other percent signs
// stay as they are.
std::string fillIn(const std::string& word, const std::string& url, bool& usedURL) {
    std::string out;
    for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] == '%' && i + 1 < word.size() && (word[i + 1] == 's' || word[i + 1] == '%')) {
            if (word[i + 1] == 's') {
                out += url;
                usedURL = true;
            } else {
                out += '%';
            }
            ++i;
            continue;
        }
        out += word[i];
    }
    return out;
}

Result<Command> entryCommand(std::string_view entry, const std::string& url) {
    auto words = splitWords(entry);
    if (!words) return Error("BROWSER entry \"" + std::string(entry) + "\": a quote is not closed");
    Command command;
    bool usedURL = false;
    for (const auto& w : *words) command.push_back(fillIn(w, url, usedURL));
    if (!usedURL) command.push_back(url);
    return command;
}

bool onlyBlanks(std::string_view s) {
    for (char c : s)
        if (!isBlank(c)) return false;
    return true;
}

}  // namespace

std::vector<Result<Command>> BrowserCommands(const std::string& url,
                                             const std::string& browserSetting) {
    std::vector<Result<Command>> commands;
#ifdef __APPLE__
    (void)browserSetting;
#else
    std::string_view rest = browserSetting;
    while (true) {
        const size_t end = rest.find(kBrowserEntrySeparator);
        const std::string_view entry = rest.substr(0, end);
        if (!onlyBlanks(entry)) commands.push_back(entryCommand(entry, url));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
#endif
    if (commands.empty()) commands.push_back(Command{kSystemOpener, url});
    return commands;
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
