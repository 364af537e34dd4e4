/*
 * Builds small command trees, feeds each one a word list and compares what it writes to its output
 * and error streams, and the error Execute returns, with exact expected text. The fixture
 * registers two start-up hooks that write markers through hookOut into the stream of the run in
 * progress, so each expected output shows whether the hooks ran before an action. Most cases go
 * through check, which calls run, which builds a fresh SampleTree for each case, so no flag value
 * from one case reaches the next. Other cases build their own trees for per-command options, help
 * layout, the suggestion listing and the fall-back to process arguments, and one case covers
 * ReadFlags with stricter rules.
 */
#include "cli-common/cmdline/command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli-common/cmdline/read_flags.h"

namespace cmdline {
namespace {

// Hooks write a marker into the stream of the run in progress, so that a
// case shows whether, how often and in which order they ran.
std::ostream* hookOut = nullptr;

// Gives the "[a b]" form used in the expected lines: one blank between words, and "[]" for an
// empty list.
std::string joinArgs(const std::vector<std::string>& args) {
    std::string s = "[";
    for (std::size_t i = 0; i < args.size(); ++i) s += (i ? " " : "") + args[i];
    return s + "]";
}

// A small tool: a root with a version, a `store` group with three leaves,
// and an `exec` entry with flag parsing switched off that echoes the words
// it receives.
struct SampleTree {
    // Command is neither copyable nor assignable, so a SampleTree is never copied; run and the
    // cases construct it in place.
    Command root;
    // Several leaves bind to these same fields: get and set both bind --name to name, and list
    // stores its default "text" into output when the tree is built. That is why a `get` line still
    // prints output=text.
    std::string name, value, output;
    std::int64_t count = 0;
    bool verbose = false;

    SampleTree() {
        root.use = "kit";
        root.shortDesc = "A sample tool";
        root.longDesc =
            "Kit keeps named values in a store\n"
            "and runs jobs.";
        // A non-empty version is what gives the root, and only the root, a --version flag; it
        // prints "kit version " followed by this text.
        root.version = "v2.0.0 - 1a2b3c4d";

        auto store = std::make_unique<Command>();
        store->use = "store";
        store->shortDesc = "Work with the store";
        store->longDesc =
            "Reads and writes the values in the store, such as:\n"
            "Colour, Size, Shape.";
        // AddCommand returns the child it now owns, so leaves can still be attached after the
        // unique_ptr has been moved.
        Command& group = root.AddCommand(std::move(store));

        auto get = leaf("get", "Get a value");
        get->aliases = {"g"};
        // The trailing blank lines do not add up: kGetHelp has one empty line between "size" and
        // "Usage:".
        get->longDesc = "Finds the value of the given name.\nKnown names:\ncolour\nsize\n\n";
        get->example = "get --name colour";
        get->Flags().String(&name, "name", "n", "", "The name of the value");
        group.AddCommand(std::move(get));

        auto set = leaf("set", "Set a value");
        set->aliases = {"s"};
        set->Flags().String(&name, "name", "n", "", "The name of the value");
        set->Flags().String(&value, "value", "v", "", "The value to store");
        // Marking both flags as required makes a run without either of them list both names, in
        // this order, in one message.
        set->Flags().MarkRequired("name");
        set->Flags().MarkRequired("value");
        group.AddCommand(std::move(set));

        auto list = leaf("list", "List the values");
        list->aliases = {"l"};
        // Zero means any positional word fails: "a b" is reported as "accepts 0 arg(s), received
        // 2".
        list->exactArgs = 0;
        list->Flags().Int(&count, "count", "c", 0, "How many values");
        list->Flags().Bool(&verbose, "verbose", "V", false, "Show more");
        // A non-empty string default is shown in help as (default "text"); the empty defaults of
        // name and value are not shown.
        list->Flags().String(&output, "output", "o", "text", "Set output schema");
        group.AddCommand(std::move(list));

        auto entry = std::make_unique<Command>();
        entry->use = "exec";
        entry->aliases = {"x"};
        entry->shortDesc = "Run a job";
        entry->longDesc =
            "Runs a job with the words that follow, \n"
            "as they are.";
        // With parsing off, the action gets every word after the one that chose it, --help and
        // unknown flags included.
        entry->disableFlagParsing = true;
        entry->run = [](Command& c, const std::vector<std::string>& args) -> Error {
            c.OutOrStdout() << "entry " << joinArgs(args) << "\n";
            // The usage is not silenced, so this error is reported with the entry's own usage
            // section after it.
            if (!args.empty() && args[0] == "fail") return Error("nested failure");
            return {};
        };
        root.AddCommand(std::move(entry));
    }

    // Each leaf prints what it received, or fails on request, with usage
    // silenced or not.
    std::unique_ptr<Command> leaf(const std::string& use, const std::string& shortDesc) {
        auto c = std::make_unique<Command>();
        c->use = use;
        c->shortDesc = shortDesc;
        // Captures the tree so it can print the shared flag fields; the action runs after parsing,
        // so the line shows this run's values, or the defaults stored when the tree was built.
        c->run = [this](Command& self, const std::vector<std::string>& args) -> Error {
            if (!args.empty() && args[0] == "fail-quietly") {
                // Setting silenceUsage inside the action still takes effect, because the framework
                // reads it only after the action returns: the report is then just the "Error:"
                // line.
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

// Each call builds a new tree, so values parsed by earlier cases are gone. Both streams are set on
// the root and the children inherit them.
Outcome run(std::vector<std::string> args) {
    SampleTree tree;
    std::ostringstream out, err;
    tree.root.SetOut(&out);
    tree.root.SetErr(&err);
    tree.root.SetArgs(std::move(args));
    // Points the hooks at this run's output, so their markers come out in the same stream as the
    // action's line and in order before it. Any run that reaches an action needs hookOut set,
    // because the hooks write through it without a check.
    hookOut = &out;
    Error e = tree.root.Execute();
    hookOut = nullptr;
    // failed comes from the Error's bool conversion, and the message is empty when no error was
    // returned.
    return {out.str(), err.str(), e.message(), static_cast<bool>(e)};
}

class CmdlineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Resetting first keeps hooks from earlier cases out of the list; the order of
        // registration is the marker order kHooks expects.
        ResetInitializers();
        OnInitialize([] { *hookOut << "<hook 1>\n"; });
        OnInitialize([] { *hookOut << "<hook 2>\n"; });
    }
    // The hook list lives for the whole process, so it is emptied again here as well.
    void TearDown() override { ResetInitializers(); }
};

// Commands are listed sorted by name, with the framework's help among them. "exec" is followed by
// 8 blanks, so every description starts at column 12. The flag column is as wide as the longest
// entry, "      --version", plus three blanks.
const std::string kRootHelp =
    "Kit keeps named values in a store\n"
    "and runs jobs.\n"
    "\n"
    "Usage:\n"
    "  kit [command]\n"
    "\n"
    "Available Commands:\n"
    "  exec        Run a job\n"
    "  help        Help about any command\n"
    "  store       Work with the store\n"
    "\n"
    "Flags:\n"
    "  -h, --help      help for kit\n"
    "      --version   version for kit\n"
    "\n"
    "Use \"kit [command] --help\" for more information about a command.\n";

// Error reports append only the part from "Usage:" on, without the long description.
const std::string kRootUsage = kRootHelp.substr(kRootHelp.find("Usage:"));

// The group's flags list only --help, since --version belongs to the root alone.
const std::string kStoreUsage =
    "Usage:\n"
    "  kit store [command]\n"
    "\n"
    "Available Commands:\n"
    "  get         Get a value\n"
    "  list        List the values\n"
    "  set         Set a value\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for store\n"
    "\n"
    "Use \"kit store [command] --help\" for more information about a command.\n";

// A group's page is its long description, one blank line, then its usage.
const std::string kStoreHelp =
    "Reads and writes the values in the store, such as:\n"
    "Colour, Size, Shape.\n\n" +
    kStoreUsage;

// Aliases are listed after the name as "get, g", and the example text is printed exactly as given.
const std::string kGetHelp =
    "Finds the value of the given name.\n"
    "Known names:\n"
    "colour\n"
    "size\n"
    "\n"
    "Usage:\n"
    "  kit store get [flags]\n"
    "\n"
    "Aliases:\n"
    "  get, g\n"
    "\n"
    "Examples:\n"
    "get --name colour\n"
    "\n"
    "Flags:\n"
    "  -h, --help          help for get\n"
    "  -n, --name string   The name of the value\n";

const std::string kSetUsage =
    "Usage:\n"
    "  kit store set [flags]\n"
    "\n"
    "Aliases:\n"
    "  set, s\n"
    "\n"
    "Flags:\n"
    "  -h, --help           help for set\n"
    "  -n, --name string    The name of the value\n"
    "  -v, --value string   The value to store\n";

// Flags are sorted by long name, not by shorthand, so -V comes last. int and string flags show
// their type word, a bool shows none, and only the non-zero default appears.
const std::string kListUsage =
    "Usage:\n"
    "  kit store list [flags]\n"
    "\n"
    "Aliases:\n"
    "  list, l\n"
    "\n"
    "Flags:\n"
    "  -c, --count int       How many values\n"
    "  -h, --help            help for list\n"
    "  -o, --output string   Set output schema (default \"text\")\n"
    "  -V, --verbose         Show more\n";

// The blank before the inner line break survives; only trailing whitespace at the very end of the
// text is dropped. --help is listed even though this entry does not parse flags.
const std::string kEntryHelp =
    "Runs a job with the words that follow, \n"
    "as they are.\n"
    "\n"
    "Usage:\n"
    "  kit exec [flags]\n"
    "\n"
    "Aliases:\n"
    "  exec, x\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for exec\n";

const std::string kHelpHelp =
    "Help provides help for any command in the application.\n"
    "Simply type kit help [path to command] for full details.\n"
    "\n"
    "Usage:\n"
    "  kit help [command] [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for help\n";

// One marker per hook, in registration order; it appears once for each run that reaches an action.
const std::string kHooks = "<hook 1>\n<hook 2>\n";

// Mirrors the leaf's print for a `get` run. The fields that get does not bind keep the defaults
// stored when the tree was built: an empty value, 0, 0, and the "text" stored into output by
// list's flag.
std::string getLine(const std::string& name, const std::string& args) {
    return "get name=" + name + " value= count=0 verbose=0 output=text args=" + args + "\n";
}

std::string listLine(std::int64_t count, bool verbose, const std::string& output) {
    return "list name= value= count=" + std::to_string(count) +
           " verbose=" + (verbose ? "1" : "0") + " output=" + output + " args=[]\n";
}

// The usage text already ends in a newline, and the report adds one more, which leaves an empty
// line at the end.
std::string errorReport(const std::string& message, const std::string& usage) {
    return "Error: " + message + "\n" + usage + "\n";
}

// Leaving err and error empty describes a run that succeeds and writes nothing to the error
// stream.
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
    // A non-empty expected message must come with a returned error, and an empty one with none.
    EXPECT_EQ(o.failed, !c.error.empty());
}

// Help and version never run the hooks; the `help` command is an action and does.
TEST_F(CmdlineTest, HelpAndVersion) {
    // "--help=false" still shows the root page, because the root has no action. A group with no
    // action shows its page even for unknown words after it. For the unknown topic, the plain word
    // is quoted with backticks and the word that holds a backtick with double quotes. Only the
    // `help` command rows start with kHooks.
    const Case cases[] = {
        {"no words", {}, kRootHelp, ""},
        {"--help", {"--help"}, kRootHelp, ""},
        {"-h", {"-h"}, kRootHelp, ""},
        {"help command", {"help"}, kHooks + kRootHelp, ""},
        {"help wins over version", {"--version", "--help"}, kRootHelp, ""},
        {"version", {"--version"}, "kit version v2.0.0 - 1a2b3c4d\n", ""},
        {"--help=false runs normally", {"--help=false"}, kRootHelp, ""},
        {"group without action", {"store"}, kStoreHelp, ""},
        {"group ignores unknown words", {"store", "frobnicate", "y"}, kStoreHelp, ""},
        {"group --help", {"store", "--help"}, kStoreHelp, ""},
        {"flags before the group", {"-h", "store"}, kStoreHelp, ""},
        {"leaf help", {"store", "get", "-h"}, kGetHelp, ""},
        {"leaf help by alias", {"store", "g", "--help", "extra"}, kGetHelp, ""},
        {"help with a path", {"help", "store", "get"}, kHooks + kGetHelp, ""},
        {"help of a group", {"help", "store", "nosuch"}, kHooks + kStoreHelp, ""},
        {"help of the entry", {"help", "x"}, kHooks + kEntryHelp, ""},
        {"help of help", {"help", "help"}, kHooks + kHelpHelp, ""},
        {"help topic unknown",
         {"help", "nosuch", "a`b"},
         kHooks,
         "Unknown help topic [`nosuch` \"a`b\"]\n" + kRootUsage},
    };
    for (const Case& c : cases) check(c);

    // Pages asked for outside a run match what a run shows.
    SampleTree fresh;
    // This root was never executed, yet its page must match kRootHelp, `help` row included.
    EXPECT_EQ(fresh.root.HelpText(), kRootHelp);
    // Index 0 is the first child added at each level: store under the root, then get under store.
    EXPECT_EQ(fresh.root.Commands()[0]->Commands()[0]->HelpText(), kGetHelp);
}

TEST_F(CmdlineTest, ParsesFlagsAndPositionalWords) {
    // "-n --x" takes the next word as the value even though it starts with dashes. In "-Vc9" the
    // boolean V takes no value, so c takes the rest of the cluster, 9. "-V=1" parses 1 as true.
    const Case cases[] = {
        {"long with next word",
         {"store", "get", "--name", "colour"},
         kHooks + getLine("colour", "[]")},
        {"long with equals", {"store", "get", "--name=a=b"}, kHooks + getLine("a=b", "[]")},
        {"short with next word",
         {"store", "get", "-n", "colour"},
         kHooks + getLine("colour", "[]")},
        {"short attached", {"store", "get", "-ncolour"}, kHooks + getLine("colour", "[]")},
        {"short with equals", {"store", "get", "-n=colour"}, kHooks + getLine("colour", "[]")},
        {"short with equals, empty", {"store", "get", "-n="}, kHooks + getLine("", "[]")},
        {"value that looks like a flag",
         {"store", "get", "-n", "--x"},
         kHooks + getLine("--x", "[]")},
        // A flag the group does not know is taken to carry a value, so the
        // word after it is not a command word.
        {"flags before the command words",
         {"store", "-n", "x", "get"},
         kHooks + getLine("x", "[]")},
        {"extra words are kept",
         {"store", "get", "a", "-n", "colour", "b"},
         kHooks + getLine("colour", "[a b]")},
        {"double dash ends flags",
         {"store", "get", "--", "-n", "--name"},
         kHooks + getLine("", "[-n --name]")},
        {"single dash is a word", {"store", "get", "-"}, kHooks + getLine("", "[-]")},
        {"last value wins",
         {"store", "get", "-n", "a", "--name", "b"},
         kHooks + getLine("b", "[]")},
        {"empty value", {"store", "get", "--name", ""}, kHooks + getLine("", "[]")},
        {"int and bool and default",
         {"store", "list", "-c", "7", "--verbose"},
         kHooks + listLine(7, true, "text")},
        {"grouped booleans then value",
         {"store", "list", "-Vc9"},
         kHooks + listLine(9, true, "text")},
        {"bool with value",
         {"store", "list", "--verbose=false", "-o", "raw"},
         kHooks + listLine(0, false, "raw")},
        {"short bool with value", {"store", "list", "-V=1"}, kHooks + listLine(0, true, "text")},
    };
    for (const Case& c : cases) check(c);
}

TEST_F(CmdlineTest, IntegerLiterals) {
    // "010" is octal 8 because of its leading zero. Underscores may follow a base prefix, as in
    // "0x_1F", or the leading 0, as in "0_7". The smallest value is written as
    // -9223372036854775807LL - 1 because 9223372036854775808 does not fit in a signed 64-bit
    // literal.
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
        Outcome o = run({"store", "list", "--count", c.text});
        EXPECT_EQ(o.out, kHooks + listLine(c.value, false, "text"));
        EXPECT_EQ(o.err, "");
    }

    // "08" fails because 8 is not an octal digit after a leading 0. Underscores may not lead,
    // trail or repeat, and a sign must be followed at once by digits.
    const char* syntax[] = {"",   "abc",  "0x",   "08", "0b2", "1_",
                            "_1", "1__0", "0x1g", "+",  "- 1", "1.5"};
    // For "99999999999999999999x" the expected reason is the range, not the stray letter that
    // follows the digits.
    const char* range[] = {"9223372036854775808", "-9223372036854775809", "99999999999999999999x",
                           "0x10000000000000000"};
    // Passes the value as --count=text, so that "" is an explicit empty value rather than a flag
    // left without an argument. Flag errors come before the hooks, so the output stays empty.
    auto expectError = [](const std::string& text, const std::string& why) {
        SCOPED_TRACE(text);
        std::string msg = "invalid argument \"" + text +
                          "\" for \"-c, --count\" flag: strconv.ParseInt: parsing \"" + text +
                          "\": " + why;
        Outcome o = run({"store", "list", "--count=" + text});
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, errorReport(msg, kListUsage));
        EXPECT_EQ(o.error, msg);
    };
    for (const char* t : syntax) expectError(t, "invalid syntax");
    for (const char* t : range) expectError(t, "value out of range");
}

TEST_F(CmdlineTest, FlagErrors) {
    const std::string getUsage = kGetHelp.substr(kGetHelp.find("Usage:"));
    // Every flag error is found before any hook runs, so the expected output is empty and the
    // report ends with the usage of the command that was reached.
    auto flagError = [&](const char* label, std::vector<std::string> args, const std::string& msg,
                         const std::string& usage) {
        return Case{label, std::move(args), "", errorReport(msg, usage), msg};
    };
    // In "-Vqz" the cluster after the boolean V is reported as "-qz". "é" counts as one letter
    // even though it takes more than one byte. Control bytes and quotes in values appear escaped
    // in the message.
    const Case cases[] = {
        flagError("unknown long", {"store", "get", "--nme=x"}, "unknown flag: --nme", getUsage),
        flagError("unknown short", {"store", "get", "-x"}, "unknown shorthand flag: 'x' in -x",
                  getUsage),
        flagError("unknown short in a group", {"store", "list", "-Vqz"},
                  "unknown shorthand flag: 'q' in -qz", kListUsage),
        flagError("non-ASCII short", {"store", "list", "-é"}, "unknown shorthand flag: 'é' in -é",
                  kListUsage),
        flagError("long needs a value", {"store", "get", "--name"},
                  "flag needs an argument: --name", getUsage),
        flagError("short needs a value", {"store", "list", "-Vc"},
                  "flag needs an argument: 'c' in -c", kListUsage),
        flagError("three dashes", {"store", "get", "---name"}, "bad flag syntax: ---name",
                  getUsage),
        flagError("dashes and equals", {"store", "get", "--=x"}, "bad flag syntax: --=x", getUsage),
        flagError("bool value", {"store", "list", "--verbose=yes"},
                  "invalid argument \"yes\" for \"-V, --verbose\" flag: strconv.ParseBool: "
                  "parsing \"yes\": invalid syntax",
                  kListUsage),
        flagError("quoted value", {"store", "list", "-c", "a\"\n\x01\xff"},
                  "invalid argument \"a\\\"\\n\\x01\\xff\" for \"-c, --count\" flag: "
                  "strconv.ParseInt: parsing \"a\\\"\\n\\x01\\xff\": invalid syntax",
                  kListUsage),
        // Only the root has --version; a group has no action, but its flags
        // are still parsed before its help would be shown.
        flagError("version on a group", {"store", "--version"}, "unknown flag: --version",
                  kStoreUsage),
        flagError("version before a group", {"--version", "store"}, "unknown flag: --version",
                  kStoreUsage),
        flagError("unknown flag at the root", {"--nope"}, "unknown flag: --nope", kRootUsage),
    };
    for (const Case& c : cases) check(c);
}

// Failures found after the flags were parsed come after the hooks.
// The simpler rules a program may read its own command line by: single-dash
// words are words, a flag may come once, and each problem names its flag.
TEST(ReadFlags, LongOnlyAndOnce) {
    using Kind = FlagProblem::Kind;
    // kind, name and words are compared only when they apply: words on success, kind and name on
    // failure.
    struct Case {
        std::vector<std::string> args;
        std::optional<Kind> kind;  // none: the parse succeeds
        std::string name;
        std::vector<std::string> words;
    };
    // Under longOnly, "-x" and "-" stay words even though the flag has the shorthand d. The first
    // "--" ends the flags and a later one is kept. "---x=1" names its flag "-x", and a flag given
    // twice is reported under its name even when its first value came as the next word.
    const ParseRules rules{.longOnly = true, .once = true};
    for (const auto& c : std::vector<Case>{
             {{"-x", "a", "--dir=d", "-"}, std::nullopt, "", {"-x", "a", "-"}},
             {{"--dir=x", "--", "--", "--dir"}, std::nullopt, "", {"--", "--dir"}},
             {{"--dir", "a", "--dir=b"}, Kind::Repeated, "dir", {}},
             {{"--nope=1"}, Kind::Unknown, "nope", {}},
             {{"---x=1"}, Kind::BadSyntax, "-x", {}},
             {{"--=v"}, Kind::BadSyntax, "", {}},
             {{"a", "--dir"}, Kind::NeedsValue, "dir", {}},
         }) {
        // Each case gets its own FlagSet, so the once rule does not see flags from an earlier
        // case.
        FlagSet flags;
        std::string dir;
        flags.String(&dir, "dir", "d", "", "");
        std::vector<std::string> words;
        auto problem = ReadFlags(flags, c.args, words, rules);
        // ASSERT stops the case before *c.kind could be read when no kind was expected.
        ASSERT_EQ(problem.has_value(), c.kind.has_value()) << c.args[0];
        if (problem) {
            EXPECT_EQ(problem->kind, *c.kind) << c.args[0];
            EXPECT_EQ(problem->name, c.name) << c.args[0];
        } else {
            EXPECT_EQ(words, c.words) << c.args[0];
        }
    }
}

// These failures come after the hooks, so each expected output starts with kHooks. A flag given
// with an empty value counts as set, and a silenced action error omits the usage.
TEST_F(CmdlineTest, ChecksAndActionErrors) {
    const Case cases[] = {
        {"required flags missing",
         {"store", "set"},
         kHooks,
         errorReport("required flag(s) \"name\", \"value\" not set", kSetUsage),
         "required flag(s) \"name\", \"value\" not set"},
        {"one required flag missing",
         {"store", "set", "-v", "x"},
         kHooks,
         errorReport("required flag(s) \"name\" not set", kSetUsage),
         "required flag(s) \"name\" not set"},
        {"an explicit empty value counts",
         {"store", "set", "-n", "", "-v", ""},
         kHooks + "set name= value= count=0 verbose=0 output=text args=[]\n",
         ""},
        {"argument count",
         {"store", "list", "a", "b"},
         kHooks,
         errorReport("accepts 0 arg(s), received 2", kListUsage),
         "accepts 0 arg(s), received 2"},
        {"action error with usage",
         {"store", "get", "fail"},
         kHooks,
         errorReport("plain failure", kGetHelp.substr(kGetHelp.find("Usage:"))),
         "plain failure"},
        {"action error, usage silenced",
         {"store", "get", "fail-quietly"},
         kHooks,
         "Error: creating client: boom\n",
         "creating client: boom"},
    };
    for (const Case& c : cases) check(c);
}

TEST_F(CmdlineTest, UnknownCommandsAndSuggestions) {
    // An unknown command is reported with a pointer to "kit --help" instead of usage text.
    auto unknown = [](const char* label, std::vector<std::string> args, const std::string& msg) {
        return Case{label, std::move(args), "", "Error: " + msg + "\nRun 'kit --help' for usage.\n",
                    msg};
    };
    // "e" is suggested exec; the framework's help is never suggested, even for "hlp". "stor" is
    // not taken as a short form of store; it is only suggested. After -h, an unknown word is still
    // an error. A tab in the word is shown escaped as \t.
    const Case cases[] = {
        unknown("edit distance", {"stroe"},
                "unknown command \"stroe\" for \"kit\"\n\nDid you mean this?\n\tstore\n"),
        unknown("prefix", {"st"},
                "unknown command \"st\" for \"kit\"\n\nDid you mean this?\n\tstore\n"),
        unknown("case-insensitive", {"STORES"},
                "unknown command \"STORES\" for \"kit\"\n\nDid you mean this?\n\tstore\n"),
        unknown("one letter", {"e"},
                "unknown command \"e\" for \"kit\"\n\nDid you mean this?\n\texec\n"),
        unknown("help is never suggested", {"hlp"}, "unknown command \"hlp\" for \"kit\""),
        unknown("no prefix matching", {"stor", "get"},
                "unknown command \"stor\" for \"kit\"\n\nDid you mean this?\n\tstore\n"),
        unknown("after a flag", {"-h", "nosuch"}, "unknown command \"nosuch\" for \"kit\""),
        unknown("quoted word", {"a\tb"}, "unknown command \"a\\tb\" for \"kit\""),
    };
    for (const Case& c : cases) check(c);

    // Both a distance and a prefix hit, and the listing stays sorted.
    SampleTree tree;
    auto extra = std::make_unique<Command>();
    extra->use = "sto";
    extra->shortDesc = "x";
    // With an action, the new command is available and can be suggested; a command with neither an
    // action nor visible children would not be.
    extra->run = [](Command&, const std::vector<std::string>&) { return Error(); };
    tree.root.AddCommand(std::move(extra));
    std::ostringstream out, err;
    tree.root.SetOut(&out);
    tree.root.SetErr(&err);
    tree.root.SetArgs({"stoer"});
    EXPECT_TRUE(tree.root.Execute());
    EXPECT_EQ(err.str(),
              "Error: unknown command \"stoer\" for \"kit\"\n\nDid you mean this?\n\tsto\n"
              "\tstore\n\nRun 'kit --help' for usage.\n");
}

// The entry with flag parsing switched off gets every word but the one that
// selected it, root flags before it included; it still runs the hooks.
TEST_F(CmdlineTest, FlagParsingOff) {
    // Only the first "x", the word that chose the entry, is removed. Root flags before it,
    // --version included, are passed on to the action and have no effect of their own.
    const Case cases[] = {
        {"no words", {"x"}, kHooks + "entry []\n", ""},
        {"help flags pass through", {"x", "--help", "-h"}, kHooks + "entry [--help -h]\n", ""},
        {"root flag before the entry", {"-h", "x"}, kHooks + "entry [-h]\n", ""},
        {"root version before the entry",
         {"--version", "exec", "y"},
         kHooks + "entry [--version y]\n",
         ""},
        {"first occurrence removed",
         {"x", "store", "x", "--name", "v"},
         kHooks + "entry [store x --name v]\n",
         ""},
        {"unknown flags reach it", {"x", "--bogus", "-q"}, kHooks + "entry [--bogus -q]\n", ""},
        {"error reported with the entry usage",
         {"x", "fail"},
         kHooks + "entry [fail]\n",
         errorReport("nested failure", kEntryHelp.substr(kEntryHelp.find("Usage:"))),
         "nested failure"},
    };
    for (const Case& c : cases) check(c);
}

// Each command built with its options type owns one value of it, filled
// from its flags, and gets what it was built with; every run starts from the
// flags' defaults again.
TEST_F(CmdlineTest, OptionsPerCommand) {
    struct Options {
        std::string name;
        std::int64_t count = 0;
        bool all = false;
    };
    using Tag = std::string;
    std::ostringstream seen, hooks, err;
    // The actions here run the hooks, so their markers go to a separate stream and stay out of
    // seen.
    hookOut = &hooks;
    auto bind = [](FlagSet& flags, Options& o) {
        flags.String(&o.name, "name", "n", "none", "A name");
        flags.Int(&o.count, "count", "c", 3, "A count");
        // The Flag reference that Bool returns lets the flag be marked as required in place.
        // "-a=false" satisfies it, because being given on the command line is what counts, not
        // being true.
        flags.Bool(&o.all, "all", "a", false, "All of them").required = true;
    };
    auto report = [](const Options& o, Context<Tag>& ctx) -> Error {
        ctx.out << ctx.deps << " name=" << o.name << " count=" << o.count << " all=" << o.all
                << " args=" << joinArgs(ctx.args) << "\n";
        return {};
    };
    Command root;
    root.use = "tool";
    root.SetOut(&seen);
    root.SetErr(&err);
    // Each NewCommand call makes its own Options value and its own copy of the tag, so one and two
    // share no parsed values.
    root.AddCommand(
        NewCommand<Options>({.use = "one <word>", .exactArgs = 1}, Tag("first"), bind, report));
    root.AddCommand(NewCommand<Options>({.use = "two"}, Tag("second"), bind, report));

    // The third run shows name=none count=3 after the first run set x and 7 on the same command,
    // so each run starts again from the flags' defaults.
    const struct {
        std::vector<std::string> args;
        std::string seen;
        std::string error;
    } runs[] = {
        {{"one", "w", "--name", "x", "-c", "7", "-a"}, "first name=x count=7 all=1 args=[w]\n", ""},
        {{"two", "-a"}, "second name=none count=3 all=1 args=[]\n", ""},
        {{"one", "-a=false", "w"}, "first name=none count=3 all=0 args=[w]\n", ""},
        {{"one", "w"}, "", "required flag(s) \"all\" not set"},
        {{"one", "-a"}, "", "accepts 1 arg(s), received 0"},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(joinArgs(r.args));
        // The same root is executed again and again, so the stream is cleared and new words are
        // set before each run.
        seen.str("");
        root.SetArgs(r.args);
        EXPECT_EQ(root.Execute().message(), r.error);
        EXPECT_EQ(seen.str(), r.seen);
    }
    hookOut = nullptr;
}

TEST_F(CmdlineTest, HelpLayoutDetails) {
    Command root;
    root.use = "tool";
    // Leading blanks are kept, and the trailing space and the tab-only line are dropped from the
    // end of the page's opening text.
    root.longDesc = "  Long text with trailing space \n\t\n";
    std::string v;
    auto child = std::make_unique<Command>();
    child->use = "averyveryverylongname <arg> [flags]";
    child->shortDesc = "Long-named";
    child->run = [](Command&, const std::vector<std::string>&) { return Error(); };
    // The line break in the usage text continues in the usage column, and the string default is
    // shown quoted, "/tmp/a b".
    child->Flags().String(&v, "path", "", "/tmp/a b", "Where\nit goes");
    // Binding stores the default true into root.silenceUsage at once; help shows it as a bare
    // (default true).
    child->Flags().Bool(&root.silenceUsage, "on", "", true, "Switch");
    Command& c = root.AddCommand(std::move(child));
    auto hidden = std::make_unique<Command>();  // no action, no children: not listed
    hidden->use = "topic";
    root.AddCommand(std::move(hidden));

    std::ostringstream out;
    root.SetOut(&out);
    // Neither --help nor a page view runs the hooks, so hookOut may stay unset here. The root has
    // no version, so its page has no --version row.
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
    // The process arguments are static, so they are set before the tree is built and cleared again
    // at the end, where they would otherwise reach every later Execute that uses no SetArgs.
    Command::SetProcessArgs({"--version"});
    SampleTree tree;
    std::ostringstream out;
    tree.root.SetOut(&out);
    EXPECT_FALSE(tree.root.Execute());
    EXPECT_EQ(out.str(), "kit version v2.0.0 - 1a2b3c4d\n");

    // An explicitly empty list stays empty.
    std::ostringstream out2;
    tree.root.SetOut(&out2);
    // An explicitly empty list is used as it is, so the root has no words and shows its help.
    tree.root.SetArgs({});
    EXPECT_FALSE(tree.root.Execute());
    EXPECT_EQ(out2.str(), kRootHelp);
    Command::SetProcessArgs({});
}

}  // namespace
}  // namespace cmdline
