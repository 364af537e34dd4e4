#include "cli-common/cmdline/command.h"

#include <gtest/gtest.h>

#include <sstream>

namespace cmdline {
namespace {

// Hooks write a marker into the stream of the run in progress, so that a
// case shows whether, how often and in which order they ran.
std::ostream* hookOut = nullptr;

std::string joinArgs(const std::vector<std::string>& args) {
    std::string s = "[";
    for (std::size_t i = 0; i < args.size(); ++i) s += (i ? " " : "") + args[i];
    return s + "]";
}

// A tree shaped like the program's: a root with a version, `config` with
// three leaves, and an entry with flag parsing switched off that echoes the
// words it receives.
struct SampleTree {
    Command root;
    std::string name, value, output;
    std::int64_t count = 0;
    bool verbose = false;

    SampleTree() {
        root.use = "tavrik";
        root.shortDesc = "The Orlix Cloud Services Command Line Utility";
        root.longDesc =
            "A command line tool for configuring, managing, and interacting with Orlix\n"
            "cloud services.";
        root.version = "v1.1.0 - 0a1b2c3d";

        auto config = std::make_unique<Command>();
        config->use = "config";
        config->shortDesc = "Configure account context";
        config->longDesc =
            "This command can be to view/edit user configuration data, such as:\n"
            "Env, Project, Region, etc.";
        Command& cfg = root.AddCommand(std::move(config));

        auto get = leaf("get", "Get a Config Value");
        get->aliases = {"g"};
        get->longDesc =
            "Finds the config setting matching the specified name.\nAvailable Setting "
            "Names:\nenv\nproject\n\n";
        get->example = "get --name user/environment/current";
        get->Flags().String(&name, "name", "n", "", "The name to the config value");
        cfg.AddCommand(std::move(get));

        auto set = leaf("set", "Set a Config Value");
        set->aliases = {"s"};
        set->Flags().String(&name, "name", "n", "", "The name to the config value");
        set->Flags().String(&value, "value", "v", "", "The value of the config setting");
        set->Flags().MarkRequired("name");
        set->Flags().MarkRequired("value");
        cfg.AddCommand(std::move(set));

        auto list = leaf("list", "List current Config Values");
        list->aliases = {"l"};
        list->exactArgs = 0;
        list->Flags().Int(&count, "count", "c", 0, "How many values");
        list->Flags().Bool(&verbose, "verbose", "V", false, "Show more");
        list->Flags().String(&output, "output", "o", "text", "Set output schema");
        cfg.AddCommand(std::move(list));

        auto entry = std::make_unique<Command>();
        entry->use = "matchmaking";
        entry->aliases = {"mm"};
        entry->shortDesc = "Invoke matchmaking commands";
        entry->longDesc =
            "Runs commands related to matchmaking such as updating configuration, \n"
            "deploying, and updating match functions.";
        entry->disableFlagParsing = true;
        entry->run = [](Command& c, const std::vector<std::string>& args) -> Error {
            c.OutOrStdout() << "entry " << joinArgs(args) << "\n";
            if (!args.empty() && args[0] == "fail") return Error("nested failure");
            return {};
        };
        root.AddCommand(std::move(entry));
    }

    // Each leaf prints what it received, or fails on request with usage
    // silenced, as the program's service actions do.
    std::unique_ptr<Command> leaf(const std::string& use, const std::string& shortDesc) {
        auto c = std::make_unique<Command>();
        c->use = use;
        c->shortDesc = shortDesc;
        c->run = [this](Command& self, const std::vector<std::string>& args) -> Error {
            if (!args.empty() && args[0] == "fail-quietly") {
                self.silenceUsage = true;
                return Error("creating client: boom");
            }
            if (!args.empty() && args[0] == "fail") return Error("plain failure");
            self.OutOrStdout() << self.Name() << " name=" << name << " value=" << value
                               << " count=" << count << " verbose=" << verbose
                               << " output=" << output << " args=" << joinArgs(args) << "\n";
            return {};
        };
        return c;
    }
};

struct Outcome {
    std::string out, err;
    std::string error;  // message of the returned error, empty when none
    bool failed = false;
};

Outcome run(std::vector<std::string> args) {
    SampleTree tree;
    std::ostringstream out, err;
    tree.root.SetOut(&out);
    tree.root.SetErr(&err);
    tree.root.SetArgs(std::move(args));
    hookOut = &out;
    Error e = tree.root.Execute();
    hookOut = nullptr;
    return {out.str(), err.str(), e.message(), static_cast<bool>(e)};
}

class CmdlineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetInitializers();
        OnInitialize([] { *hookOut << "<hook 1>\n"; });
        OnInitialize([] { *hookOut << "<hook 2>\n"; });
    }
    void TearDown() override { ResetInitializers(); }
};

const std::string kRootHelp =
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

const std::string kRootUsage = kRootHelp.substr(kRootHelp.find("Usage:"));

const std::string kConfigUsage =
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

const std::string kConfigHelp =
    "This command can be to view/edit user configuration data, such as:\n"
    "Env, Project, Region, etc.\n\n" +
    kConfigUsage;

const std::string kGetHelp =
    "Finds the config setting matching the specified name.\n"
    "Available Setting Names:\n"
    "env\n"
    "project\n"
    "\n"
    "Usage:\n"
    "  tavrik config get [flags]\n"
    "\n"
    "Aliases:\n"
    "  get, g\n"
    "\n"
    "Examples:\n"
    "get --name user/environment/current\n"
    "\n"
    "Flags:\n"
    "  -h, --help          help for get\n"
    "  -n, --name string   The name to the config value\n";

const std::string kSetUsage =
    "Usage:\n"
    "  tavrik config set [flags]\n"
    "\n"
    "Aliases:\n"
    "  set, s\n"
    "\n"
    "Flags:\n"
    "  -h, --help           help for set\n"
    "  -n, --name string    The name to the config value\n"
    "  -v, --value string   The value of the config setting\n";

const std::string kListUsage =
    "Usage:\n"
    "  tavrik config list [flags]\n"
    "\n"
    "Aliases:\n"
    "  list, l\n"
    "\n"
    "Flags:\n"
    "  -c, --count int       How many values\n"
    "  -h, --help            help for list\n"
    "  -o, --output string   Set output schema (default \"text\")\n"
    "  -V, --verbose         Show more\n";

const std::string kEntryHelp =
    "Runs commands related to matchmaking such as updating configuration, \n"
    "deploying, and updating match functions.\n"
    "\n"
    "Usage:\n"
    "  tavrik matchmaking [flags]\n"
    "\n"
    "Aliases:\n"
    "  matchmaking, mm\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for matchmaking\n";

const std::string kHelpHelp =
    "Help provides help for any command in the application.\n"
    "Simply type tavrik help [path to command] for full details.\n"
    "\n"
    "Usage:\n"
    "  tavrik help [command] [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for help\n";

const std::string kHooks = "<hook 1>\n<hook 2>\n";

std::string getLine(const std::string& name, const std::string& args) {
    return "get name=" + name + " value= count=0 verbose=0 output=text args=" + args + "\n";
}

std::string listLine(std::int64_t count, bool verbose, const std::string& output) {
    return "list name= value= count=" + std::to_string(count) +
           " verbose=" + (verbose ? "1" : "0") + " output=" + output + " args=[]\n";
}

std::string errorReport(const std::string& message, const std::string& usage) {
    return "Error: " + message + "\n" + usage + "\n";
}

struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string out;
    std::string err = "";
    std::string error = "";
};

void check(const Case& c) {
    SCOPED_TRACE(c.label);
    Outcome o = run(c.args);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.failed, !c.error.empty());
}

// Help and version never run the hooks; the `help` command is an action and does.
TEST_F(CmdlineTest, HelpAndVersion) {
    const Case cases[] = {
        {"no words", {}, kRootHelp, ""},
        {"--help", {"--help"}, kRootHelp, ""},
        {"-h", {"-h"}, kRootHelp, ""},
        {"help command", {"help"}, kHooks + kRootHelp, ""},
        {"help wins over version", {"--version", "--help"}, kRootHelp, ""},
        {"version", {"--version"}, "tavrik version v1.1.0 - 0a1b2c3d\n", ""},
        {"--help=false runs normally", {"--help=false"}, kRootHelp, ""},
        {"group without action", {"config"}, kConfigHelp, ""},
        {"group ignores unknown words", {"config", "frobnicate", "x"}, kConfigHelp, ""},
        {"group --help", {"config", "--help"}, kConfigHelp, ""},
        {"flags before the group", {"-h", "config"}, kConfigHelp, ""},
        {"leaf help", {"config", "get", "-h"}, kGetHelp, ""},
        {"leaf help by alias", {"config", "g", "--help", "extra"}, kGetHelp, ""},
        {"help with a path", {"help", "config", "get"}, kHooks + kGetHelp, ""},
        {"help of a group", {"help", "config", "nosuch"}, kHooks + kConfigHelp, ""},
        {"help of the entry", {"help", "mm"}, kHooks + kEntryHelp, ""},
        {"help of help", {"help", "help"}, kHooks + kHelpHelp, ""},
        {"help topic unknown",
         {"help", "nosuch", "a`b"},
         kHooks,
         "Unknown help topic [`nosuch` \"a`b\"]\n" + kRootUsage},
    };
    for (const Case& c : cases) check(c);

    // Pages asked for outside a run match what a run shows.
    SampleTree fresh;
    EXPECT_EQ(fresh.root.HelpText(), kRootHelp);
    EXPECT_EQ(fresh.root.Commands()[0]->Commands()[0]->HelpText(), kGetHelp);
}

TEST_F(CmdlineTest, ParsesFlagsAndPositionalWords) {
    const Case cases[] = {
        {"long with next word", {"config", "get", "--name", "env"}, kHooks + getLine("env", "[]")},
        {"long with equals", {"config", "get", "--name=a=b"}, kHooks + getLine("a=b", "[]")},
        {"short with next word", {"config", "get", "-n", "env"}, kHooks + getLine("env", "[]")},
        {"short attached", {"config", "get", "-nenv"}, kHooks + getLine("env", "[]")},
        {"short with equals", {"config", "get", "-n=env"}, kHooks + getLine("env", "[]")},
        {"short with equals, empty", {"config", "get", "-n="}, kHooks + getLine("", "[]")},
        {"value that looks like a flag",
         {"config", "get", "-n", "--x"},
         kHooks + getLine("--x", "[]")},
        // A flag the group does not know is taken to carry a value, so the
        // word after it is not a command word.
        {"flags before the command words",
         {"config", "-n", "x", "get"},
         kHooks + getLine("x", "[]")},
        {"extra words are kept",
         {"config", "get", "a", "-n", "env", "b"},
         kHooks + getLine("env", "[a b]")},
        {"double dash ends flags",
         {"config", "get", "--", "-n", "--name"},
         kHooks + getLine("", "[-n --name]")},
        {"single dash is a word", {"config", "get", "-"}, kHooks + getLine("", "[-]")},
        {"last value wins",
         {"config", "get", "-n", "a", "--name", "b"},
         kHooks + getLine("b", "[]")},
        {"empty value", {"config", "get", "--name", ""}, kHooks + getLine("", "[]")},
        {"int and bool and default",
         {"config", "list", "-c", "7", "--verbose"},
         kHooks + listLine(7, true, "text")},
        {"grouped booleans then value",
         {"config", "list", "-Vc9"},
         kHooks + listLine(9, true, "text")},
        {"bool with value",
         {"config", "list", "--verbose=false", "-o", "raw"},
         kHooks + listLine(0, false, "raw")},
        {"short bool with value", {"config", "list", "-V=1"}, kHooks + listLine(0, true, "text")},
    };
    for (const Case& c : cases) check(c);
}

TEST_F(CmdlineTest, IntegerLiterals) {
    struct {
        const char* text;
        std::int64_t value;
    } ok[] = {{"10", 10},
              {"+10", 10},
              {"-10", -10},
              {"0x1F", 31},
              {"0X1f", 31},
              {"010", 8},
              {"0o17", 15},
              {"0O17", 15},
              {"0b101", 5},
              {"-0b101", -5},
              {"0", 0},
              {"1_000", 1000},
              {"0x_1F", 31},
              {"0_7", 7},
              {"9223372036854775807", 9223372036854775807LL},
              {"-9223372036854775808", -9223372036854775807LL - 1}};
    for (auto& c : ok) {
        SCOPED_TRACE(c.text);
        Outcome o = run({"config", "list", "--count", c.text});
        EXPECT_EQ(o.out, kHooks + listLine(c.value, false, "text"));
        EXPECT_EQ(o.err, "");
    }

    const char* syntax[] = {"",   "abc",  "0x",   "08", "0b2", "1_",
                            "_1", "1__0", "0x1g", "+",  "- 1", "1.5"};
    const char* range[] = {"9223372036854775808", "-9223372036854775809", "99999999999999999999x",
                           "0x10000000000000000"};
    auto expectError = [](const std::string& text, const std::string& why) {
        SCOPED_TRACE(text);
        std::string msg = "invalid argument \"" + text +
                          "\" for \"-c, --count\" flag: strconv.ParseInt: parsing \"" + text +
                          "\": " + why;
        Outcome o = run({"config", "list", "--count=" + text});
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, errorReport(msg, kListUsage));
        EXPECT_EQ(o.error, msg);
    };
    for (const char* t : syntax) expectError(t, "invalid syntax");
    for (const char* t : range) expectError(t, "value out of range");
}

TEST_F(CmdlineTest, FlagErrors) {
    const std::string getUsage = kGetHelp.substr(kGetHelp.find("Usage:"));
    auto flagError = [&](const char* label, std::vector<std::string> args, const std::string& msg,
                         const std::string& usage) {
        return Case{label, std::move(args), "", errorReport(msg, usage), msg};
    };
    const Case cases[] = {
        flagError("unknown long", {"config", "get", "--nme=x"}, "unknown flag: --nme", getUsage),
        flagError("unknown short", {"config", "get", "-x"}, "unknown shorthand flag: 'x' in -x",
                  getUsage),
        flagError("unknown short in a group", {"config", "list", "-Vqz"},
                  "unknown shorthand flag: 'q' in -qz", kListUsage),
        flagError("non-ASCII short", {"config", "list", "-é"}, "unknown shorthand flag: 'é' in -é",
                  kListUsage),
        flagError("long needs a value", {"config", "get", "--name"},
                  "flag needs an argument: --name", getUsage),
        flagError("short needs a value", {"config", "list", "-Vc"},
                  "flag needs an argument: 'c' in -c", kListUsage),
        flagError("three dashes", {"config", "get", "---name"}, "bad flag syntax: ---name",
                  getUsage),
        flagError("dashes and equals", {"config", "get", "--=x"}, "bad flag syntax: --=x",
                  getUsage),
        flagError("bool value", {"config", "list", "--verbose=yes"},
                  "invalid argument \"yes\" for \"-V, --verbose\" flag: strconv.ParseBool: "
                  "parsing \"yes\": invalid syntax",
                  kListUsage),
        flagError("quoted value", {"config", "list", "-c", "a\"\n\x01\xff"},
                  "invalid argument \"a\\\"\\n\\x01\\xff\" for \"-c, --count\" flag: "
                  "strconv.ParseInt: parsing \"a\\\"\\n\\x01\\xff\": invalid syntax",
                  kListUsage),
        // Only the root has --version; a group has no action, but its flags
        // are still parsed before its help would be shown.
        flagError("version on a group", {"config", "--version"}, "unknown flag: --version",
                  kConfigUsage),
        flagError("version before a group", {"--version", "config"}, "unknown flag: --version",
                  kConfigUsage),
        flagError("unknown flag at the root", {"--nope"}, "unknown flag: --nope", kRootUsage),
    };
    for (const Case& c : cases) check(c);
}

// Failures found after the flags were parsed come after the hooks.
TEST_F(CmdlineTest, ChecksAndActionErrors) {
    const Case cases[] = {
        {"required flags missing",
         {"config", "set"},
         kHooks,
         errorReport("required flag(s) \"name\", \"value\" not set", kSetUsage),
         "required flag(s) \"name\", \"value\" not set"},
        {"one required flag missing",
         {"config", "set", "-v", "x"},
         kHooks,
         errorReport("required flag(s) \"name\" not set", kSetUsage),
         "required flag(s) \"name\" not set"},
        {"an explicit empty value counts",
         {"config", "set", "-n", "", "-v", ""},
         kHooks + "set name= value= count=0 verbose=0 output=text args=[]\n",
         ""},
        {"argument count",
         {"config", "list", "a", "b"},
         kHooks,
         errorReport("accepts 0 arg(s), received 2", kListUsage),
         "accepts 0 arg(s), received 2"},
        {"action error with usage",
         {"config", "get", "fail"},
         kHooks,
         errorReport("plain failure", kGetHelp.substr(kGetHelp.find("Usage:"))),
         "plain failure"},
        {"action error, usage silenced",
         {"config", "get", "fail-quietly"},
         kHooks,
         "Error: creating client: boom\n",
         "creating client: boom"},
    };
    for (const Case& c : cases) check(c);
}

TEST_F(CmdlineTest, UnknownCommandsAndSuggestions) {
    auto unknown = [](const char* label, std::vector<std::string> args, const std::string& msg) {
        return Case{label, std::move(args), "",
                    "Error: " + msg + "\nRun 'tavrik --help' for usage.\n", msg};
    };
    const Case cases[] = {
        unknown("edit distance", {"cnfig"},
                "unknown command \"cnfig\" for \"tavrik\"\n\nDid you mean this?\n\tconfig\n"),
        unknown("prefix", {"matchm"},
                "unknown command \"matchm\" for \"tavrik\"\n\nDid you mean this?\n\tmatchmaking\n"),
        unknown("case-insensitive", {"CONFIGS"},
                "unknown command \"CONFIGS\" for \"tavrik\"\n\nDid you mean this?\n\tconfig\n"),
        unknown("several, in order of name", {"m"},
                "unknown command \"m\" for \"tavrik\"\n\nDid you mean this?\n\tmatchmaking\n"),
        unknown("help is never suggested", {"hlp"}, "unknown command \"hlp\" for \"tavrik\""),
        unknown("no prefix matching", {"conf", "get"},
                "unknown command \"conf\" for \"tavrik\"\n\nDid you mean this?\n\tconfig\n"),
        unknown("after a flag", {"-h", "nosuch"}, "unknown command \"nosuch\" for \"tavrik\""),
        unknown("quoted word", {"a\tb"}, "unknown command \"a\\tb\" for \"tavrik\""),
    };
    for (const Case& c : cases) check(c);

    // Both a distance and a prefix hit, and the listing stays sorted.
    SampleTree tree;
    auto extra = std::make_unique<Command>();
    extra->use = "conf";
    extra->shortDesc = "x";
    extra->run = [](Command&, const std::vector<std::string>&) { return Error(); };
    tree.root.AddCommand(std::move(extra));
    std::ostringstream out, err;
    tree.root.SetOut(&out);
    tree.root.SetErr(&err);
    tree.root.SetArgs({"cnfg"});
    EXPECT_TRUE(tree.root.Execute());
    EXPECT_EQ(err.str(),
              "Error: unknown command \"cnfg\" for \"tavrik\"\n\nDid you mean this?\n\tconf\n"
              "\tconfig\n\nRun 'tavrik --help' for usage.\n");
}

// The entry with flag parsing switched off gets every word but the one that
// selected it, root flags before it included; it still runs the hooks.
TEST_F(CmdlineTest, FlagParsingOff) {
    const Case cases[] = {
        {"no words", {"mm"}, kHooks + "entry []\n", ""},
        {"help flags pass through", {"mm", "--help", "-h"}, kHooks + "entry [--help -h]\n", ""},
        {"root flag before the entry", {"-h", "mm"}, kHooks + "entry [-h]\n", ""},
        {"root version before the entry",
         {"--version", "matchmaking", "x"},
         kHooks + "entry [--version x]\n",
         ""},
        {"first occurrence removed",
         {"mm", "config", "mm", "--name", "x"},
         kHooks + "entry [config mm --name x]\n",
         ""},
        {"unknown flags reach it", {"mm", "--bogus", "-q"}, kHooks + "entry [--bogus -q]\n", ""},
        {"error reported with the entry usage",
         {"mm", "fail"},
         kHooks + "entry [fail]\n",
         errorReport("nested failure", kEntryHelp.substr(kEntryHelp.find("Usage:"))),
         "nested failure"},
    };
    for (const Case& c : cases) check(c);
}

TEST_F(CmdlineTest, HelpLayoutDetails) {
    Command root;
    root.use = "tool";
    root.longDesc = "  Long text with trailing space \n\t\n";
    std::string v;
    auto child = std::make_unique<Command>();
    child->use = "averyveryverylongname <arg> [flags]";
    child->shortDesc = "Long-named";
    child->run = [](Command&, const std::vector<std::string>&) { return Error(); };
    child->Flags().String(&v, "path", "", "/tmp/a b", "Where\nit goes");
    child->Flags().Bool(&root.silenceUsage, "on", "", true, "Switch");
    Command& c = root.AddCommand(std::move(child));
    auto hidden = std::make_unique<Command>();  // no action, no children: not listed
    hidden->use = "topic";
    root.AddCommand(std::move(hidden));

    std::ostringstream out;
    root.SetOut(&out);
    root.SetArgs({"--help"});
    EXPECT_FALSE(root.Execute());
    EXPECT_EQ(out.str(),
              "  Long text with trailing space\n\n"
              "Usage:\n"
              "  tool [command]\n\n"
              "Available Commands:\n"
              "  averyveryverylongname Long-named\n"
              "  help                  Help about any command\n\n"
              "Flags:\n"
              "  -h, --help   help for tool\n\n"
              "Use \"tool [command] --help\" for more information about a command.\n");

    // "[flags]" already in the use text is not repeated; a multi-line usage
    // text continues in the usage column; defaults of other types are bare.
    EXPECT_EQ(c.HelpText(),
              "Long-named\n\n"
              "Usage:\n"
              "  tool averyveryverylongname <arg> [flags]\n\n"
              "Flags:\n"
              "  -h, --help          help for averyveryverylongname\n"
              "      --on            Switch (default true)\n"
              "      --path string   Where\n"
              "                      it goes (default \"/tmp/a b\")\n");
}

TEST_F(CmdlineTest, ArgumentsFallBackToProcessArguments) {
    Command::SetProcessArgs({"--version"});
    SampleTree tree;
    std::ostringstream out;
    tree.root.SetOut(&out);
    EXPECT_FALSE(tree.root.Execute());
    EXPECT_EQ(out.str(), "tavrik version v1.1.0 - 0a1b2c3d\n");

    // An explicitly empty list stays empty.
    std::ostringstream out2;
    tree.root.SetOut(&out2);
    tree.root.SetArgs({});
    EXPECT_FALSE(tree.root.Execute());
    EXPECT_EQ(out2.str(), kRootHelp);
    Command::SetProcessArgs({});
}

}  // namespace
}  // namespace cmdline
