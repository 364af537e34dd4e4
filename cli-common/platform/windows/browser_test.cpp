/*
 * Tests the Windows browser pieces. It checks how a semicolon-separated BROWSER setting becomes
 * commands, how words are quoted into one command line, and how failures from real and fake
 * runners are reported. `commandsFor` flattens each command into its words joined by "|", or into
 * "error: " plus the message, so a whole setting is compared in one go.
 */
#include "cli-common/platform/browser.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli-common/platform/windows/command_line.h"

namespace tavrik::platform {
namespace {

// The URL holds its own `%41` and `%s`; the expectations show it inserted whole, with its percent
// signs not read as placeholders.
const std::string kURL = "https://id.example/authorize?state=%41%s&x=1";

std::vector<std::string> commandsFor(const std::string& setting) {
    std::vector<std::string> out;
    // A failing entry yields an error in its place, and the entries after it still follow.
    for (const auto& c : BrowserCommands(kURL, setting)) {
        if (!c) {
            out.push_back("error: " + c.error().message());
            continue;
        }
        std::string line;
        for (const auto& word : *c) line += (line.empty() ? "" : "|") + word;
        out.push_back(line);
    }
    return out;
}

// Blank entries fall back to the shell opener "open". A URL is appended when there is no `%s`,
// `%%` becomes `%`, and an unclosed quote spoils only its own entry.
TEST(WindowsBrowserTest, ReadsTheSettingWithSemicolons) {
    const std::string u = kURL;
    struct Case {
        std::string setting;
        std::vector<std::string> commands;
    } cases[] = {
        {"", {"open|" + u}},
        {" ; ;", {"open|" + u}},
        {"firefox", {"firefox|" + u}},
        {"C:\\Tools\\w3m.exe;lynx", {"C:\\Tools\\w3m.exe|" + u, "lynx|" + u}},
        {"\"C:\\Program Files\\Mozilla Firefox\\firefox.exe\" -new-window %s",
         {"C:\\Program Files\\Mozilla Firefox\\firefox.exe|-new-window|" + u}},
        {"tool 100%% %s", {"tool|100%|" + u}},
        {"tool 'open;lynx",
         {"error: BROWSER entry \"tool 'open\": a quote is not closed", "lynx|" + u}},
    };
    for (const auto& c : cases) EXPECT_EQ(commandsFor(c.setting), c.commands) << c.setting;
}

// Example: `a\\"b` has two backslashes before a quote, so it gets 2*2+1 = 5 backslashes and then
// the quote. A trailing backslash is doubled only because a closing quote follows it.
TEST(WindowsBrowserTest, QuotesCommandLinesForTheRuntime) {
    struct Case {
        std::vector<std::wstring> words;
        std::wstring line;
    } cases[] = {
        {{L"prog", L"plain"}, L"prog plain"},
        {{L"C:\\Program Files\\a.exe", L"x y"}, L"\"C:\\Program Files\\a.exe\" \"x y\""},
        {{L"p", L""}, L"p \"\""},
        {{L"p", L"say \"hi\""}, L"p \"say \\\"hi\\\"\""},
        {{L"p", L"dir\\ with\\"}, L"p \"dir\\ with\\\\\""},
        {{L"p", L"a\\\\\"b"}, L"p \"a\\\\\\\\\\\"b\""},
        {{L"p", L"https://x/?a=1&b=%20"}, L"p https://x/?a=1&b=%20"},
    };
    for (const auto& c : cases) EXPECT_EQ(windows::CommandLine(c.words), c.line);
}

// These run real processes through cmd.exe. After the prefix, the missing program's message is
// system text, so only the prefix is checked.
TEST(WindowsBrowserTest, RunCommandReportsWhyAProgramFailed) {
    EXPECT_EQ(RunCommand({"cmd.exe", "/c", "exit 0"}).message(), "");
    EXPECT_EQ(RunCommand({"cmd.exe", "/c", "exit 3"}).message(), "exit status 3");
    const std::string missing = RunCommand({"no-such-browser-here", kURL}).message();
    EXPECT_EQ(missing.rfind("exec: \"no-such-browser-here\": ", 0), 0u) << missing;

    std::ostringstream err;
    std::vector<Command> ran;
    // The fake runner fails every command, so both entries are tried and exactly one notice line
    // is written.
    ShowURL(kURL, "first;second", err, [&](const Command& c) {
        ran.push_back(c);
        return Error("exit status 1");
    });
    EXPECT_EQ(ran.size(), 2u);
    EXPECT_EQ(err.str(), std::string(kNoBrowserLine) + "\n");
}

}  // namespace
}  // namespace tavrik::platform
