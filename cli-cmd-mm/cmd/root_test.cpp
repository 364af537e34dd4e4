// The tree's help pages and the failures its parser finds before any action
// runs.  Nothing here reaches an action (the actions need a configuration
// and a service; the end-to-end tests cover them).

#include "cli-cmd-mm/cmd/root.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fake_platform.h"

namespace tavrik::mm {
namespace {

// What one run of the tree leaves behind: everything written to its output and error streams, and
// whether Execute reported an error.
struct Outcome {
    std::string out, err;
    bool failed;
};

// Runs the tree on args and captures both streams. The fake server and platform are static locals,
// made once and shared by every run in the process, so nothing is rebuilt between cases.
Outcome run(std::vector<std::string> args) {
    // Nothing here reaches the platform.
    static tavrik::testing::FakeHttpsServer unused;
    // Built on the fake server; its context is what the tree is handed as its platform.
    static tavrik::testing::FakePlatform fake(unused);
    std::ostringstream out, err;
    auto& root = RootCmd(fake.context());
    root.SetOut(&out);
    root.SetErr(&err);
    root.SetArgs(std::move(args));
    // An error from Execute converts to true; help pages and parser failures are told apart by
    // this flag and by which stream holds the text.
    bool failed = static_cast<bool>(root.Execute());
    // The tree is bound by reference, so its streams are cleared here and it keeps no pointer to
    // out and err once this function returns.
    root.SetOut(nullptr);
    root.SetErr(nullptr);
    return {out.str(), err.str(), failed};
}

// Shown for the bare root and for --help alike: the long description, then the subcommands in
// alphabetical order with the built-in help command among them.
const char* const rootHelp =
    "List and Manipulate Matchmaking Service and Match Function configurations.\n"
    "\n"
    "Usage:\n"
    "  matchmaking [command]\n"
    "\n"
    "Available Commands:\n"
    "  config      Configure the deployed matchmaking service\n"
    "  function    Manage match functions\n"
    "  help        Help about any command\n"
    "  logs        Retrieve logs from a match function\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for matchmaking\n"
    "\n"
    "Use \"matchmaking [command] --help\" for more information about a command.\n";

// Printed both for config alone and for config followed by an unknown word, which counts as
// success rather than a parser failure.
const char* const configHelp =
    "View and Configure Matchmaking Service and Match Function configurations.\n"
    "\n"
    "Usage:\n"
    "  matchmaking config [command]\n"
    "\n"
    "Aliases:\n"
    "  config, c\n"
    "\n"
    "Examples:\n"
    "config [describe | upload | delete | list ] [--path /usr/cfg] [--name <config UUID>]\n"
    "\n"
    "Available Commands:\n"
    "  delete      Delete config file\n"
    "  describe    Describe a config file\n"
    "  list        Lists config files\n"
    "  upload      Creates or updates config from file\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for config\n"
    "\n"
    "Use \"matchmaking config [command] --help\" for more information about a command.\n";

// Ends the describe help page and also follows the missing-flag error for config get, so get
// reaches describe through an alias.
const char* const describeUsage =
    "Usage:\n"
    "  matchmaking config describe [flags]\n"
    "\n"
    "Aliases:\n"
    "  describe, get, desc\n"
    "\n"
    "Examples:\n"
    "describe --name <name of config>\n"
    "\n"
    "Flags:\n"
    "  -h, --help          help for describe\n"
    "  -n, --name string   The name of the config to create/update\n";

// Ends the help page of function get and follows its argument-count errors, whether too few or too
// many arguments are given.
const char* const functionGetUsage =
    "Usage:\n"
    "  matchmaking function get <funcname> [flags]\n"
    "\n"
    "Examples:\n"
    "get myfunc\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for get\n";

// Each case must succeed, write exactly the given page to the output stream and nothing to the
// error stream. Aliases are mixed in, so c, d, l, desc, func, del and deploy each reach the page
// of the command they stand for.
TEST(MatchmakingTree, HelpPages) {
    struct Case {
        std::vector<std::string> args;
        // Compared whole, so any change in wording, order or spacing fails. The logs page shows a
        // default for --output but none for --time, whose default is 0.
        std::string out;
    } cases[] = {
        {{}, rootHelp},
        {{"--help"}, rootHelp},
        {{"config"}, configHelp},
        {{"c", "frobnicate"}, configHelp},
        {{"config", "upload", "--help"},
         "Creates or updates existing Matchmaking Config, specified by name, based on the text "
         "in the specified file or\n"
         "\tstring literal argument.\n"
         "\n"
         "Usage:\n"
         "  matchmaking config upload --path [path to config file] --value [config text] "
         "[flags]\n"
         "\n"
         "Aliases:\n"
         "  upload, u\n"
         "\n"
         "Examples:\n"
         "upload --name <name of  config> --path /usr/cfg\n"
         "\n"
         "Flags:\n"
         "  -h, --help           help for upload\n"
         "  -n, --name string    The name of the config to create/update\n"
         "  -p, --path string    Path to local config file\n"
         "  -v, --value string   The text representing the json config\n"},
        {{"c", "d", "-h"},
         "Deletes an existing matchmaking config, specified by name.\n"
         "\n"
         "Usage:\n"
         "  matchmaking config delete --name [name of config] [flags]\n"
         "\n"
         "Aliases:\n"
         "  delete, d\n"
         "\n"
         "Examples:\n"
         "delete --name <name of config>\n"
         "\n"
         "Flags:\n"
         "  -h, --help          help for delete\n"
         "  -n, --name string   The name of the config to create/update\n"},
        {{"config", "l", "--help"},
         "Displays all existing config files that have been created.\n"
         "\n"
         "Usage:\n"
         "  matchmaking config list [flags]\n"
         "\n"
         "Aliases:\n"
         "  list, l\n"
         "\n"
         "Examples:\n"
         "list\n"
         "\n"
         "Flags:\n"
         "  -h, --help   help for list\n"},
        {{"config", "desc", "--help"},
         std::string("Displays a description of a configuration that has been created.\n\n") +
             describeUsage},
        {{"func"},
         "Create and manage match functions.\n"
         "\n"
         "Usage:\n"
         "  matchmaking function [command]\n"
         "\n"
         "Aliases:\n"
         "  function, func\n"
         "\n"
         "Examples:\n"
         "function [delete | get | list | upload] [params]\n"
         "\n"
         "Available Commands:\n"
         "  delete      Delete deployed match function\n"
         "  get         Get deployed match function\n"
         "  list        List all deployed match functions\n"
         "  upload      Upload match function\n"
         "\n"
         "Flags:\n"
         "  -h, --help   help for function\n"
         "\n"
         "Use \"matchmaking function [command] --help\" for more information about a "
         "command.\n"},
        {{"function", "deploy", "--help"},
         "Upload and deploy or update match function\n"
         "\n"
         "Usage:\n"
         "  matchmaking function upload <funcname> <funcfile.zip> [flags]\n"
         "\n"
         "Aliases:\n"
         "  upload, create, deploy\n"
         "\n"
         "Examples:\n"
         "upload myfunc myfuncfile.zip\n"
         "\n"
         "Flags:\n"
         "  -h, --help                    help for upload\n"
         "  -i, --implementation string   name of the specific C# implementation for the "
         "match function\n"},
        {{"func", "del", "--help"},
         "Delete stored match function and its corresponding deployment\n"
         "\n"
         "Usage:\n"
         "  matchmaking function delete <funcname> [flags]\n"
         "\n"
         "Aliases:\n"
         "  delete, del\n"
         "\n"
         "Examples:\n"
         "delete myfunc\n"
         "\n"
         "Flags:\n"
         "  -h, --help   help for delete\n"},
        {{"function", "get", "--help"},
         std::string("Get information on deployed match function with given name\n\n") +
             functionGetUsage},
        {{"function", "list", "--help"},
         "List information on all deployed match functions\n"
         "\n"
         "Usage:\n"
         "  matchmaking function list [flags]\n"
         "\n"
         "Examples:\n"
         "list\n"
         "\n"
         "Flags:\n"
         "  -h, --help   help for list\n"},
        {{"l", "--help"},
         "Retrieve logs from a match function with a specified time range (amount of history)\n"
         "\n"
         "Usage:\n"
         "  matchmaking logs [flags]\n"
         "\n"
         "Aliases:\n"
         "  logs, l\n"
         "\n"
         "Examples:\n"
         "logs --name <match function name>\n"
         "\n"
         "Flags:\n"
         "  -h, --help            help for logs\n"
         "  -n, --name string     Name of the match function (required)\n"
         "  -o, --output string   Set output schema (text, raw, or pretty) (default \"text\")\n"
         "  -t, --time int        Time range for logs (in seconds)\n"},
    };
    for (const auto& c : cases) {
        std::string words;
        // Joins the arguments, each followed by a space, only to label a failed expectation with
        // the command line that caused it.
        for (const auto& a : c.args) words += a + " ";
        Outcome r = run(c.args);
        EXPECT_FALSE(r.failed) << words;
        EXPECT_EQ(r.out, c.out) << words;
        // Help goes to the output stream only, so a page written to the error stream would fail
        // here.
        EXPECT_EQ(r.err, "") << words;
    }
}

// Nothing in these runs sets a flag, so the required --name stays unset
// whatever ran before in this process.
TEST(MatchmakingTree, ParserFailuresBeforeAnyAction) {
    // Each case must fail, write nothing to the output stream and exactly the given text to the
    // error stream.
    struct Case {
        std::vector<std::string> args;
        // After a flag or argument error the usage follows the error line, ended by one extra
        // newline. An unknown command gets the run-help hint instead, with a suggestion when the
        // word is close to a command name, as confg is to config.
        std::string err;
    } cases[] = {
        {{"nosuch"},
         "Error: unknown command \"nosuch\" for \"matchmaking\"\n"
         "Run 'matchmaking --help' for usage.\n"},
        {{"confg"},
         "Error: unknown command \"confg\" for \"matchmaking\"\n\nDid you mean this?\n\tconfig\n\n"
         "Run 'matchmaking --help' for usage.\n"},
        {{"config", "get"},
         std::string("Error: required flag(s) \"name\" not set\n") + describeUsage + "\n"},
        {{"function", "get"},
         std::string("Error: accepts 1 arg(s), received 0\n") + functionGetUsage + "\n"},
        {{"function", "get", "a", "b"},
         std::string("Error: accepts 1 arg(s), received 2\n") + functionGetUsage + "\n"},
    };
    for (const auto& c : cases) {
        std::string words;
        for (const auto& a : c.args) words += a + " ";
        Outcome r = run(c.args);
        // A failure here means the parser accepted arguments it should have rejected.
        EXPECT_TRUE(r.failed) << words;
        EXPECT_EQ(r.out, "") << words;
        EXPECT_EQ(r.err, c.err) << words;
    }
}

}  // namespace
}  // namespace tavrik::mm
