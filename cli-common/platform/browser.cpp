#include "cli-common/platform/browser.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <optional>

#include "cli-common/text/errno_text.h"

extern char** environ;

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
        const size_t colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        if (!onlyBlanks(entry)) commands.push_back(entryCommand(entry, url));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
#endif
    if (commands.empty()) {
#ifdef __APPLE__
        commands.push_back(Command{"open", url});
#else
        commands.push_back(Command{"xdg-open", url});
#endif
    }
    return commands;
}

Error RunCommand(const Command& command) {
    if (command.empty()) return Error("exec: no program");
    std::vector<std::string> args = command;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return Error("exec: \"" + command[0] + "\": " + text::ErrnoText(rc));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return Error(std::string("wait: ") + text::ErrnoText(errno));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (WIFEXITED(status)) return Error("exit status " + std::to_string(WEXITSTATUS(status)));
    return Error("signal: " + std::to_string(WTERMSIG(status)));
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
