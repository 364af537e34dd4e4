/*
 * Tests the Windows side of opening a browser. They split a BROWSER setting that holds Windows
 * paths, and quote word lists into command lines that the C runtime splits back into the same
 * words. They also check RunCommand's messages for exit codes and missing programs, and ShowURL
 * trying every command before it prints the no-browser line.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cli-common/platform/browser.h"
#include "cli-common/platform/windows/command_line.h"

namespace tavrik::platform {
namespace {

// The URL holds percent escapes and a "%s" of its own. The expected commands contain it unchanged,
// so any rewriting of the URL's text would show.
const std::string kURL = "https://id.example/authorize?state=%41%s&x=1";

// A drive letter's colon is not a separator, and a program under
// "Program Files" is named in quotes.
TEST(WindowsRunCommand, ReadsWindowsPathsInTheSetting) {
    const std::string setting =
        "C:\\Tools\\w3m.exe;\"C:\\Program Files\\Mozilla Firefox\\firefox.exe\" -new-window %s";
    auto commands = BrowserCommands(kURL, setting);
    ASSERT_EQ(commands.size(), 2u);
    ASSERT_TRUE(commands[0] && commands[1]);
    // An entry without %s gets the URL appended as its last word.
    EXPECT_EQ(*commands[0], (Command{"C:\\Tools\\w3m.exe", kURL}));
    EXPECT_EQ(*commands[1],
              (Command{"C:\\Program Files\\Mozilla Firefox\\firefox.exe", "-new-window", kURL}));
}

TEST(WindowsRunCommand, QuotesCommandLinesForTheRuntime) {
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

TEST(WindowsRunCommand, RunCommandReportsWhyAProgramFailed) {
    // An empty message means the program ran and exited with status 0.
    EXPECT_EQ(RunCommand({"cmd.exe", "/c", "exit 0"}).message(), "");
    EXPECT_EQ(RunCommand({"cmd.exe", "/c", "exit 3"}).message(), "exit status 3");
    const std::string missing = RunCommand({"no-such-browser-here", kURL}).message();
    EXPECT_EQ(missing.rfind("exec: \"no-such-browser-here\": ", 0), 0u) << missing;

    std::ostringstream err;
    std::vector<Command> ran;
    // The injected runner fails every command, so both entries of "first;second" are tried before
    // the no-browser line is written to err.
    ShowURL(kURL, "first;second", err, [&](const Command& c) {
        ran.push_back(c);
        return Error("exit status 1");
    });
    EXPECT_EQ(ran.size(), 2u);
    EXPECT_EQ(err.str(), std::string(kNoBrowserLine) + "\n");
}

}  // namespace
}  // namespace tavrik::platform
