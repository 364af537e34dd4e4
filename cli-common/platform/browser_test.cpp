#include "cli-common/platform/browser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tavrik::platform {
namespace {

// A URL with percent signs of its own, which must reach the program as they are.
const std::string kURL = "https://id.example/authorize?state=%41%s&x=1";

// A BROWSER value written with colons between its entries, in the system's
// own form.
std::string entries(std::string setting) {
    std::replace(setting.begin(), setting.end(), ':', kBrowserEntrySeparator);
    return setting;
}

const std::string kOpener = kSystemOpener;

// The commands as text, one per entry: the words joined by '|', or the error.
std::vector<std::string> commandsFor(const std::string& setting) {
    std::vector<std::string> out;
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

TEST(BrowserCommands, ReadsTheSettingAsOtherToolsDo) {
    const std::string u = kURL;
    struct Case {
        std::string setting;
        std::vector<std::string> commands;
    } cases[] = {
        {"", {kOpener + "|" + u}},
        {" : :", {kOpener + "|" + u}},
        {"firefox", {"firefox|" + u}},
        {"/usr/bin/firefox", {"/usr/bin/firefox|" + u}},
        {"w3m:lynx", {"w3m|" + u, "lynx|" + u}},
        {"::w3m::lynx:", {"w3m|" + u, "lynx|" + u}},
        {"  firefox \t --new-window  ", {"firefox|--new-window|" + u}},
        {"chromium --app=%s --incognito", {"chromium|--app=" + u + "|--incognito"}},
        {"echo %s %s", {"echo|" + u + "|" + u}},
        {"tool 100%% %s", {"tool|100%|" + u}},
        {"tool 100%%", {"tool|100%|" + u}},  // "%%" alone does not take the URL's place
        {"tool %d %", {"tool|%d|%|" + u}},
        {"tool %%s", {"tool|%s|" + u}},
        {"'/opt/My Browser/run' --flag", {"/opt/My Browser/run|--flag|" + u}},
        {"tool \"a b\"c '' \"%s\"", {"tool|a bc||" + u}},
        {"tool 'it\"s'", {"tool|it\"s|" + u}},
        {"tool 'open:lynx",
         {"error: BROWSER entry \"tool 'open\": a quote is not closed", "lynx|" + u}},
    };
    for (const auto& c : cases) EXPECT_EQ(commandsFor(entries(c.setting)), c.commands) << c.setting;
}

// A runner that records what it was asked to run and answers from a table.
struct FakeRunner {
    std::map<std::string, std::string> failures;  // program -> error text
    std::vector<std::string> ran;

    CommandRunner runner() {
        return [this](const Command& c) {
            ran.push_back(c.front());
            auto f = failures.find(c.front());
            return f == failures.end() ? Error() : Error(f->second);
        };
    }
};

TEST(OpenURL, TriesEachProgramInTurnUntilOneWorks) {
    struct Case {
        std::string setting;
        std::map<std::string, std::string> failures;
        std::vector<std::string> ran;
        std::string error;  // "" when one worked
        std::string line;   // what ShowURL writes
    } cases[] = {
        {"a:b:c", {}, {"a"}, "", ""},
        {"a:b:c",
         {{"a", "exec: \"a\": no such file or directory"}, {"b", "exit status 1"}},
         {"a", "b", "c"},
         "",
         ""},
        {"a:'b:c",
         {{"a", "signal: 9"}, {"c", "exit status 2"}},
         {"a", "c"},
         "no browser could be started: signal: 9; BROWSER entry \"'b\": a quote is not closed; "
         "exit status 2",
         std::string(kNoBrowserLine) + "\n"},
        {"",
         {{kOpener, "exit status 4"}},
         {kOpener},
         "no browser could be started: exit status 4",
         std::string(kNoBrowserLine) + "\n"},
    };
    for (const auto& c : cases) {
        FakeRunner fake{c.failures, {}};
        EXPECT_EQ(OpenURL(kURL, entries(c.setting), fake.runner()).message(), c.error) << c.setting;
        EXPECT_EQ(fake.ran, c.ran) << c.setting;

        std::ostringstream err;
        ShowURL(kURL, entries(c.setting), err, fake.runner());
        EXPECT_EQ(err.str(), c.line) << c.setting;
    }
}

}  // namespace
}  // namespace tavrik::platform
