// The program's shell run as a user runs it: root help and version, framework
// error reports, the `config` command and the configuration file's life cycle.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/run_tavrik.h"

namespace tavrik::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Log lines start with "YYYY/MM/DD HH:MM:SS "; tests compare what follows.
std::string withoutLogTimes(const std::string& text) {
    // The group captures a preceding newline or the start of the text, so only stamps at the start
    // of a line are removed. "$1" puts that newline back, so "x\n" followed by a stamp and "msg"
    // becomes "x\nmsg".
    static const std::regex stamp(R"((^|\n)\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    return std::regex_replace(text, stamp, "$1");
}

const char* const kDefaultFile =
    "env: prod\n"
    "userid: \"\"\n"
    "project: \"\"\n"
    "region: \"\"\n"
    "keypairs: {}\n"
    "corvanecredentials: null\n";

// This is the file a first run writes. The credentials block holds empty fields and the zero time
// instead of null.
const char* const kBoundDefaultFile =
    "env: prod\n"
    "userid: \"\"\n"
    "project: \"\"\n"
    "region: \"\"\n"
    "keypairs: {}\n"
    "corvanecredentials:\n"
    "  username: \"\"\n"
    "  authtoken: \"\"\n"
    "  tokenexpiration: 0001-01-01T00:00:00Z\n"
    "  refreshtoken: \"\"\n";

// This is a signed-in file with both tokens set. Listing must hide the tokens, and the fractional
// seconds of the expiry are kept exactly as written.
const char* const kSignedInFile =
    "env: prod\n"
    "userid: \"\"\n"
    "project: p1\n"
    "region: eu\n"
    "keypairs: {}\n"
    "corvanecredentials:\n"
    "  username: dev@example.com\n"
    "  authtoken: secret-access\n"
    "  tokenexpiration: 2099-01-02T03:04:05.5Z\n"
    "  refreshtoken: secret-refresh\n";

const char* const kRootHelp =
    "A command line tool for configuring, managing, and interacting with Orlix\n"
    "cloud services.\n"
    "\n"
    "Usage:\n"
    "  tavrik [command]\n"
    "\n"
    "Available Commands:\n"
    "  config      Configure account context\n"
    "  help        Help about any command\n"
    "  matchmaking Invoke matchmaking commands\n"
    "\n"
    "Flags:\n"
    "  -h, --help      help for tavrik\n"
    "      --version   version for tavrik\n"
    "\n"
    "Use \"tavrik [command] --help\" for more information about a command.\n";

const char* const kConfigUsage =
    "Usage:\n"
    "  tavrik config [command]\n"
    "\n"
    "Available Commands:\n"
    "  get         Get a Config Value\n"
    "  list        List current Config Values\n"
    "  set         Set a Config Value\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for config\n"
    "\n"
    "Use \"tavrik config [command] --help\" for more information about a command.\n";

// The config help is a description followed by the usage block. The usage block alone is reused in
// the unknown-flag error.
const std::string kConfigHelp =
    std::string(
        "This command can be to view/edit user configuration data, such as:\n"
        "Env, Project, Region, etc.\n\n") +
    kConfigUsage;

// This usage is reused by help mm and by the error for an unknown nested command.
const char* const kEntryUsage =
    "Usage:\n"
    "  tavrik matchmaking [flags]\n"
    "\n"
    "Aliases:\n"
    "  matchmaking, mm\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for matchmaking\n";

// name becomes the test name through the name generator passed to the instantiation. err is
// compared after log times are removed.
struct ShellCase {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;  // log times removed
};

// This makes gtest print only the case name for a failing parameter instead of the struct's raw
// bytes.
void PrintTo(const ShellCase& c, std::ostream* os) {
    *os << c.name;
}

class Shell : public ::testing::TestWithParam<ShellCase> {};

// Each case starts from a signed-in configuration, so no default file is made.
TEST_P(Shell, PrintsExactlyWhatTheUserSees) {
    const auto& c = GetParam();
    // Each case runs in a fresh home, so no case can see files written by another.
    TempHome home;
    home.writeConfig(kSignedInFile);
    RunResult r = RunTavrik(c.args, home);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(withoutLogTimes(r.err), c.err);
    EXPECT_EQ(r.status, c.status);
}

// Notable cases follow. An unknown word after config shows the config help and exits 0. --version
// is accepted only on the root. get matches setting names without regard to case. set refuses an
// empty value and the token name. An unknown command under mm is reported twice. help with an
// unknown topic exits 0 and writes to standard error.
INSTANTIATE_TEST_SUITE_P(
    Table, Shell,
    ::testing::Values(
        ShellCase{"RootHelp", {}, 0, kRootHelp, ""},
        ShellCase{"RootHelpFlag", {"--help"}, 0, kRootHelp, ""},
        ShellCase{"HelpCommand", {"help"}, 0, kRootHelp, ""},
        ShellCase{"ConfigWithoutSubcommand", {"config"}, 0, kConfigHelp, ""},
        ShellCase{"ConfigIgnoresUnknownWord", {"config", "frobnicate"}, 0, kConfigHelp, ""},
        ShellCase{"UnknownCommandSuggests",
                  {"cnfig"},
                  1,
                  "",
                  "Error: unknown command \"cnfig\" for \"tavrik\"\n\nDid you mean this?\n"
                  "\tconfig\n\nRun 'tavrik --help' for usage.\n"},
        ShellCase{"PrefixSuggests",
                  {"matchm"},
                  1,
                  "",
                  "Error: unknown command \"matchm\" for \"tavrik\"\n\nDid you mean this?\n"
                  "\tmatchmaking\n\nRun 'tavrik --help' for usage.\n"},
        ShellCase{"VersionOnlyOnRoot",
                  {"config", "--version"},
                  1,
                  "",
                  std::string("Error: unknown flag: --version\n") + kConfigUsage + "\n"},
        ShellCase{"GetIsCaseInsensitive", {"config", "get", "--name", "ENV"}, 0, "prod\n", ""},
        ShellCase{"GetIgnoresExtraWords",
                  {"config", "get", "-n", "project", "extra", "words"},
                  0,
                  "p1\n",
                  ""},
        ShellCase{
            "GetToken", {"config", "get", "--name", "corvaneoauthtoken"}, 0, "secret-access\n", ""},
        ShellCase{"GetWithoutName", {"config", "get"}, 1, "", "'name' flag must be specified\n"},
        ShellCase{"GetUnknown",
                  {"config", "get", "--name", "Colour"},
                  1,
                  "",
                  "Couldn't find setting named 'Colour'\n"},
        ShellCase{"SetEmptyValue",
                  {"config", "set", "--name", "region", "--value", ""},
                  1,
                  "",
                  "'value' flag must be specified\n"},
        ShellCase{"SetReadOnly",
                  {"config", "set", "--name", "corvaneoauthtoken", "--value", "x"},
                  1,
                  "",
                  "Couldn't find setting named 'corvaneoauthtoken'\n"},
        ShellCase{"SetUnknownEnv",
                  {"config", "set", "--name", "env", "--value", "foo"},
                  1,
                  "",
                  "Error setting value: 'init corvane credentials: generate URL for environment "
                  "foo: invalid environment'\n"},
        ShellCase{"ListHidesTokens",
                  {"config", "list"},
                  0,
                  "env: prod\nuserid: \"\"\nproject: p1\nregion: eu\nkeypairs: {}\n"
                  "corvanecredentials:\n  username: dev@example.com\n  authtoken: (hidden)\n"
                  "  tokenexpiration: 2099-01-02T03:04:05.5Z\n  refreshtoken: (hidden)\n\n",
                  ""},
        ShellCase{"EntryHelp",
                  {"help", "mm"},
                  0,
                  std::string("Runs commands related to matchmaking such as updating "
                              "configuration, \ndeploying, and updating match functions.\n\n") +
                      kEntryUsage,
                  ""},
        ShellCase{"NestedUnknownReportedTwice",
                  {"mm", "nosuch"},
                  1,
                  "",
                  std::string("Error: unknown command \"nosuch\" for \"matchmaking\"\n"
                              "Run 'matchmaking --help' for usage.\n"
                              "Error: unknown command \"nosuch\" for \"matchmaking\"\n") +
                      kEntryUsage + "\n"},
        ShellCase{"UnknownHelpTopic",
                  {"help", "nosuch"},
                  0,
                  "",
                  std::string("Unknown help topic [`nosuch`]\n") +
                      "Usage:\n  tavrik [command]\n\nAvailable Commands:\n"
                      "  config      Configure account context\n"
                      "  help        Help about any command\n"
                      "  matchmaking Invoke matchmaking commands\n\nFlags:\n"
                      "  -h, --help      help for tavrik\n"
                      "      --version   version for tavrik\n\n"
                      "Use \"tavrik [command] --help\" for more information about a command.\n"}),
    [](const auto& info) { return info.param.name; });

TEST(ShellVersion, NamesReleaseAndRevision) {
    TempHome home;
    home.writeConfig(kSignedInFile);
    RunResult r = RunTavrik({"--version"}, home);
    // The revision part, a dash and eight hex digits, is optional.
    EXPECT_THAT(r.out, MatchesRegex("tavrik version v1\\.1\\.0( - [0-9a-f]{8})?\n"));
    EXPECT_EQ(r.status, 0);
}

TEST(ShellMatchmaking, BareEntryShowsTheTreeHelp) {
    TempHome home;
    home.writeConfig(kSignedInFile);
    RunResult bare = RunTavrik({"mm"}, home);
    // With -h placed before the subcommand, the output is still the matchmaking help and not the
    // root help.
    RunResult help = RunTavrik({"-h", "mm"}, home);
    EXPECT_EQ(bare.status, 0);
    EXPECT_THAT(bare.out, StartsWith("List and Manipulate Matchmaking Service and Match Function "
                                     "configurations.\n\nUsage:\n  matchmaking [command]\n"));
    EXPECT_EQ(help.out, bare.out);
    EXPECT_EQ(help.status, 0);
}

TEST(ConfigFile, FirstRunCreatesPrivateDefaultAndBindsCredentials) {
    TempHome home;
    // With no configuration file present, this first run creates it while still printing the root
    // help.
    RunResult r = RunTavrik({}, home);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kRootHelp);
    EXPECT_EQ(withoutLogTimes(r.err), "Initializing default config file. . .\n");
    // The created file uses the bound form with an empty credentials block, not the null form.
    EXPECT_EQ(home.readConfig().value_or(""), kBoundDefaultFile);
    struct stat st {};
    ASSERT_EQ(::stat(home.configPath().c_str(), &st), 0);
    // Only the owner may read and write the new file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ConfigFile, UnusableFilesAreReplacedByTheDefault) {
    // Four inputs are tried: an unknown env value, an unclosed flow sequence, a null document, and
    // a list where a string is expected.
    for (const char* broken :
         {"env: foo\nproject: keep\n", "env: [unclosed\n", "null\n", "env: [a, b]\n"}) {
        TempHome home;
        home.writeConfig(broken);
        RunResult r = RunTavrik({"config", "get", "--name", "project"}, home);
        // After the reset the project is empty, so get prints only a newline.
        EXPECT_EQ(r.out, "\n") << broken;
        EXPECT_EQ(withoutLogTimes(r.err),
                  "Initializing default config file. . .\n"
                  "The previous configuration file was kept as " +
                      home.configPath() + ".bak\n")
            << broken;
        EXPECT_EQ(home.readConfig().value_or(""), kBoundDefaultFile) << broken;
    }
}

// An empty file is not damaged. Nothing is logged and no backup is made, and env stays empty
// instead of taking the default.
TEST(ConfigFile, EmptyFileIsAnEmptyRecord) {
    TempHome home;
    home.writeConfig("");
    RunResult r = RunTavrik({"config", "get", "--name", "env"}, home);
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(home.readConfig().value_or(""),
              "env: \"\"\nuserid: \"\"\nproject: \"\"\nregion: \"\"\nkeypairs: {}\n"
              "corvanecredentials:\n  username: \"\"\n  authtoken: \"\"\n"
              "  tokenexpiration: 0001-01-01T00:00:00Z\n  refreshtoken: \"\"\n");
}

TEST(ConfigFile, TavrikConfigNamesTheFileAndItsCompanions) {
    TempHome home;
    // TAVRIK_CONFIG points at a file outside the home's usual configuration path.
    const std::string named = home.path() + "/ci/tavrik.yaml";
    ASSERT_EQ(::mkdir((home.path() + "/ci").c_str(), 0700), 0);
    {
        std::ofstream broken(named);
        broken << "env: [unclosed\n";
    }
    RunOptions options;
    options.env["TAVRIK_CONFIG"] = named;
    RunResult r = RunTavrik({"config", "set", "--name", "project", "--value", "p1"}, home, options);
    EXPECT_EQ(r.status, 0);
    // The backup is placed beside the named file, with .bak appended to its full name.
    EXPECT_EQ(withoutLogTimes(r.err),
              "Initializing default config file. . .\n"
              "The previous configuration file was kept as " +
                  named + ".bak\n");
    r = RunTavrik({"config", "get", "--name", "project"}, home, options);
    EXPECT_EQ(r.out, "p1\n");
    // readConfig returns an empty optional, so the home's own file was never created.
    EXPECT_FALSE(home.readConfig()) << "nothing is written to the home's file";
    // A lock file is left beside the named file after the runs.
    EXPECT_TRUE(std::filesystem::exists(named + ".lock"));
    // Without the variable, the home's own file is used, and in it project is still empty.
    EXPECT_EQ(RunTavrik({"config", "get", "--name", "project"}, home).out, "\n");
}

TEST(ConfigFile, KeepsValuesAndDropsUnknownKeys) {
    TempHome home;
    // The rewrite drops the unknown key, sorts the keypairs so alpha comes before zeta, and writes
    // the fields in their fixed order with the missing ones filled in.
    home.writeConfig(
        "project: p1\nenv: dev\nextra: gone\nkeypairs:\n  zeta: \"1\"\n  alpha: \"yes\"\n", 0644);
    RunResult r = RunTavrik({"config", "get", "--name", "env"}, home);
    EXPECT_EQ(r.out, "dev\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(home.readConfig().value_or(""),
              "env: dev\nuserid: \"\"\nproject: p1\nregion: \"\"\n"
              "keypairs:\n  alpha: \"yes\"\n  zeta: \"1\"\n"
              "corvanecredentials:\n  username: \"\"\n  authtoken: \"\"\n"
              "  tokenexpiration: 0001-01-01T00:00:00Z\n  refreshtoken: \"\"\n");
    struct stat st {};
    ASSERT_EQ(::stat(home.configPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "group and other bits are dropped on rewrite";
}

TEST(ConfigFile, UnchangedContentIsStillTightened) {
    TempHome home;
    // The file is group-readable on purpose. The content stays identical, but the mode is still
    // tightened.
    home.writeConfig(kSignedInFile, 0640);
    RunResult r = RunTavrik({"config", "get", "--name", "env"}, home);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(home.readConfig().value_or(""), kSignedInFile);
    struct stat st {};
    ASSERT_EQ(::stat(home.configPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ConfigFile, SetStoresValuesAsTypedAndKeepsTokens) {
    TempHome home;
    home.writeConfig(kSignedInFile);
    // The setting name matches without regard to case, while the value is stored as typed.
    RunResult r = RunTavrik({"config", "set", "--name", "Project", "--value", "MyProj"}, home);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The short flags -n and -v work the same as --name and --value.
    r = RunTavrik({"config", "set", "-n", "env", "-v", "dev"}, home);
    EXPECT_EQ(r.status, 0);
    std::string file = home.readConfig().value_or("");
    EXPECT_THAT(file, StartsWith("env: dev\nuserid: \"\"\nproject: MyProj\n"));
    EXPECT_THAT(file, HasSubstr("  authtoken: secret-access\n"));
}

TEST(ConfigFile, FailedSetLeavesTheFileAlone) {
    TempHome home;
    home.writeConfig(kSignedInFile);
    // The invalid env is rejected before anything is written.
    RunResult r = RunTavrik({"config", "set", "--name", "env", "--value", "foo"}, home);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(home.readConfig().value_or(""), kSignedInFile);
}

TEST(ConfigFile, UnwritableConfigurationEndsWithTheCriticalFailure) {
    TempHome home;
    // A directory placed at the configuration path makes the write fail while the default file is
    // being created.
    ASSERT_EQ(::mkdir(home.configPath().c_str(), 0700), 0);
    RunResult r = RunTavrik({"--help"}, home);
    EXPECT_EQ(r.status, 1);
    // The help is printed first. The critical failure then follows on both standard output and
    // standard error, and the run exits 1.
    EXPECT_THAT(r.out, StartsWith(kRootHelp));
    EXPECT_THAT(r.out, HasSubstr("\nThe application quit unexpectedly: Critical Error: Could not "
                                 "read or write user config file.: writing config: "));
    EXPECT_THAT(withoutLogTimes(r.err), StartsWith("Initializing default config file. . .\n"
                                                   "Critical Error: Could not read or write user "
                                                   "config file.: writing config: "));

    // For list, the failure text ends right after the file message, with no further detail after
    // it.
    RunResult list = RunTavrik({"config", "list"}, home);
    EXPECT_EQ(list.status, 1);
    EXPECT_THAT(withoutLogTimes(list.err),
                HasSubstr("Initializing default config file. . .\n"
                          "Critical Error: Could not read or write user config file.\n"));
    EXPECT_THAT(list.out, HasSubstr("\nThe application quit unexpectedly: Critical Error: Could "
                                    "not read or write user config file.\n"));
}

TEST(SampleSettings, AnnouncedOncePerHookRun) {
    TempHome home;
    home.writeConfig(kSignedInFile);
    std::string yaml = home.writeFile(".cli-cmd-test.yaml", "a: 1\n");
    std::string line = "Using config file: " + yaml + "\n";

    RunResult list = RunTavrik({"config", "list"}, home);
    // A readable sample settings file is announced three times on standard output before the list
    // output, while --help announces nothing.
    EXPECT_THAT(list.out, StartsWith(line + line + line + "env: prod\n"));
    EXPECT_EQ(RunTavrik({"--help"}, home).out, kRootHelp);

    std::string json = home.writeFile(".cli-cmd-test.json", "{\"a\": 1}");
    RunResult both = RunTavrik({"config", "get", "--name", "env"}, home);
    std::string jsonLine = "Using config file: " + json + "\n";
    // When both files exist, only the JSON one is announced.
    EXPECT_EQ(both.out, jsonLine + jsonLine + jsonLine + "prod\n");
}

TEST(SampleSettings, UnparsableFileIsNotAnnounced) {
    TempHome home;
    home.writeConfig(kSignedInFile);
    // An unparsable sample file is not announced, so the output is just the value.
    home.writeFile(".cli-cmd-test.toml", "a = = 1\n");
    RunResult r = RunTavrik({"config", "get", "--name", "env"}, home);
    EXPECT_EQ(r.out, "prod\n");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace tavrik::testing
