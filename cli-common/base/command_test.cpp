/*
 * Checks the versioned dispatcher by building a root with a `matchmaking` entry whose action runs
 * a separately built tree. Each case runs it on a word list with captured streams and compares the
 * output, the error stream and the returned message. A global init hook writes "<hook>" to the
 * current output stream. This shows how many actions ran: one for the entry, and a second when the
 * nested tree reaches an action of its own. Cases cover routing, help, errors reported by both
 * runs, and version selection through a resolver or the map's order.
 */
#include "cli-common/base/command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/help_pages.h"

namespace tavrik::base {
namespace {

using cmdline::Command;

// Points at the output stream of the run in progress; run sets it around Execute so the hook
// writes into the captured output.
std::ostream* hookOut = nullptr;

// The program's shape: a root with the `matchmaking` entry (alias `mm`,
// flag parsing off) whose action is the dispatcher, mounting a separately
// built tree rooted at "matchmaking".
struct Program {
    Command root;
    // Not a child of root; it is reached only through the helper's version map, so it must outlive
    // every run.
    Command tree;
    std::shared_ptr<CommandHelper> helper;
    // Bound to describe's --name flag; the describe action reads it.
    std::string configName;
    // Holds the words the resolver was last called with, showing what the entry passes on.
    std::vector<std::string> resolverSaw;

    explicit Program(std::map<std::string, Command*> versions = {}, bool useTree = true,
                     VersionResolverFunc resolver = nullptr) {
        root.use = "tavrik";
        root.longDesc = "The tool.";
        root.version = "v1.1.0";

        tree.use = "matchmaking";
        tree.shortDesc = "Manipulate Matchmaking Config and Functions";
        tree.longDesc =
            "List and Manipulate Matchmaking Service and Match Function configurations.";
        auto config = std::make_unique<Command>();
        config->use = "config";
        config->aliases = {"c"};
        config->shortDesc = "Configure the deployed matchmaking service";
        config->longDesc =
            "View and Configure Matchmaking Service and Match Function configurations.";
        auto describe = std::make_unique<Command>();
        describe->use = "describe";
        describe->aliases = {"get", "desc"};
        describe->shortDesc = "Describe a config file";
        describe->example = "describe --name <name of config>";
        describe->Flags().String(&configName, "name", "n", "",
                                 "The name of the config to create/update");
        describe->Flags().MarkRequired("name");
        describe->run = [this](Command& c, const std::vector<std::string>&) -> Error {
            // Silences usage for this command's errors, so its nested report is just the "Error:"
            // line; the outer run still prints the entry usage.
            c.silenceUsage = true;
            if (configName == "broken") {
                return wrap("creating matchmaking client", Error("please provide config value"));
            }
            c.OutOrStdout() << "describe " << configName << "\n";
            return {};
        };
        config->AddCommand(std::move(describe));
        tree.AddCommand(std::move(config));
        auto function = std::make_unique<Command>();
        function->use = "function";
        function->shortDesc = "Manage match functions";
        auto upload = std::make_unique<Command>();
        upload->use = "upload <funcname> <funcfile.zip>";
        upload->shortDesc = "Upload match function";
        // Any other positional count fails with e.g. "accepts 2 arg(s), received 1".
        upload->exactArgs = 2;
        upload->run = [](Command& c, const std::vector<std::string>& args) -> Error {
            c.OutOrStdout() << "upload " << args[0] << " " << args[1] << "\n";
            return {};
        };
        function->AddCommand(std::move(upload));
        tree.AddCommand(std::move(function));

        auto entry = std::make_unique<Command>();
        entry->use = "matchmaking";
        entry->aliases = {"mm"};
        entry->shortDesc = "Invoke matchmaking commands";
        entry->longDesc =
            "Runs commands related to matchmaking such as updating configuration, \n"
            "deploying, and updating match functions.";
        // The entry parses no flags, so words such as --help or -n reach the tree untouched as
        // positionals.
        entry->disableFlagParsing = true;
        // With useTree, any map passed in is replaced by the single version "1" mapped to the
        // tree.
        if (useTree) versions = {{"1", &tree}};
        if (resolver) {
            // Wraps the given resolver so each call records its words before delegating.
            resolver = [this, inner = std::move(resolver)](Command& c,
                                                           const std::vector<std::string>& args) {
                resolverSaw = args;
                return inner(c, args);
            };
        }
        // An empty default version is passed; the helper keeps it but never reads it.
        helper = NewCommandHelper(std::move(versions), entry.get(), std::move(resolver), "");
        root.AddCommand(std::move(entry));
    }
};

struct Outcome {
    std::string out, err, error;
};

// Only root gets streams; the entry finds them through its parent, and the tree borrows the
// entry's, so all output lands in `out` and `err`.
Outcome run(Program& p, std::vector<std::string> args) {
    std::ostringstream out, err;
    p.root.SetOut(&out);
    p.root.SetErr(&err);
    p.root.SetArgs(std::move(args));
    hookOut = &out;
    Error e = p.root.Execute();
    hookOut = nullptr;
    return {out.str(), err.str(), e.message()};
}

class CommandHelperTest : public ::testing::Test {
protected:
    // Hooks live in a process-wide list, so each test starts with exactly one registered hook.
    void SetUp() override {
        cmdline::ResetInitializers();
        cmdline::OnInitialize([] { *hookOut << "<hook>\n"; });
    }
    void TearDown() override { cmdline::ResetInitializers(); }
};

// The tree root has no action, so its page shows only the command form. The help child appears in
// the list because initHelpCommand adds it to a root with children.
const std::string kTreeHelp =
    "List and Manipulate Matchmaking Service and Match Function configurations.\n"
    "\n"
    "Usage:\n"
    "  matchmaking [command]\n"
    "\n"
    "Available Commands:\n"
    "  config      Configure the deployed matchmaking service\n"
    "  function    Manage match functions\n"
    "  help        Help about any command\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for matchmaking\n"
    "\n"
    "Use \"matchmaking [command] --help\" for more information about a command.\n";

// The entry has an action but no children, so only its use line appears; " [flags]" is added
// because of the help flag.
const std::string kEntryUsage =
    "Usage:\n"
    "  tavrik matchmaking [flags]\n"
    "\n"
    "Aliases:\n"
    "  matchmaking, mm\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for matchmaking\n";

const std::string kEntryHelp =
    "Runs commands related to matchmaking such as updating configuration, \n"
    "deploying, and updating match functions.\n\n" +
    kEntryUsage;

// Shared usage text of `matchmaking config describe`, defined in the test support header.
const std::string& kDescribeUsage = tavrik::testing::kConfigDescribeUsage;

// The nested run reports first, then the program's root reports the same
// error again with the entry's usage.
std::string twice(const std::string& message, const std::string& nestedTail) {
    // nestedTail is what the nested run writes after its Error line: "Run ... for usage" for an
    // unknown command, the failing command's usage and a blank line otherwise, or nothing when
    // usage is silenced.
    return "Error: " + message + "\n" + nestedTail + "Error: " + message + "\n" + kEntryUsage +
           "\n";
}

TEST_F(CommandHelperTest, RunsTheMountedTree) {
    // A hook count traces the path. "mm" alone gives one hook: the entry's action runs, then the
    // tree root has no action and prints help without hooks. "mm help c" gives two, because the
    // help command is an action. An unknown command gives one, since the nested Find fails before
    // any action. A missing required flag gives two, because hooks run before the argument and
    // flag checks.
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::string out, err, error;
    } cases[] = {
        // The hooks run for the entry's action; the tree root has none.
        {"no words", {"mm"}, "<hook>\n" + kTreeHelp, "", ""},
        {"by name", {"matchmaking"}, "<hook>\n" + kTreeHelp, "", ""},
        {"--help reaches the tree", {"mm", "--help"}, "<hook>\n" + kTreeHelp, "", ""},
        {"-h before the entry", {"-h", "mm"}, "<hook>\n" + kTreeHelp, "", ""},
        {"the tree's help command",
         {"mm", "help", "c"},
         "<hook>\n<hook>\n"
         "View and Configure Matchmaking Service and Match Function configurations.\n\n"
         "Usage:\n  matchmaking config [command]\n\nAliases:\n  config, c\n\n"
         "Available Commands:\n  describe    Describe a config file\n\n"
         "Flags:\n  -h, --help   help for config\n\n"
         "Use \"matchmaking config [command] --help\" for more information about a command.\n",
         "",
         ""},
        {"the entry's own help", {"help", "mm"}, "<hook>\n" + kEntryHelp, "", ""},
        {"an action, hooks twice",
         {"mm", "c", "desc", "--name", "cfg1", "extra"},
         "<hook>\n<hook>\ndescribe cfg1\n",
         "",
         ""},
        {"argument count",
         {"mm", "function", "upload", "f", "f.zip"},
         "<hook>\n<hook>\nupload f f.zip\n",
         "",
         ""},
        {"unknown command, reported twice",
         {"mm", "nosuch"},
         "<hook>\n",
         twice("unknown command \"nosuch\" for \"matchmaking\"",
               "Run 'matchmaking --help' for usage.\n"),
         "unknown command \"nosuch\" for \"matchmaking\""},
        {"suggestion in the nested run",
         {"mm", "confg"},
         "<hook>\n",
         twice("unknown command \"confg\" for \"matchmaking\"\n\nDid you mean this?\n\tconfig\n",
               "Run 'matchmaking --help' for usage.\n"),
         "unknown command \"confg\" for \"matchmaking\"\n\nDid you mean this?\n\tconfig\n"},
        {"required flag, reported twice",
         {"mm", "config", "describe"},
         "<hook>\n<hook>\n",
         twice("required flag(s) \"name\" not set", kDescribeUsage + "\n"),
         "required flag(s) \"name\" not set"},
        {"action error, nested usage silenced",
         {"mm", "config", "get", "-n", "broken"},
         "<hook>\n<hook>\n",
         twice("creating matchmaking client: please provide config value", ""),
         "creating matchmaking client: please provide config value"},
        {"wrong count",
         {"mm", "function", "upload", "f"},
         "<hook>\n<hook>\n",
         twice("accepts 2 arg(s), received 1",
               "Usage:\n  matchmaking function upload <funcname> <funcfile.zip> [flags]\n\n"
               "Flags:\n  -h, --help   help for upload\n\n"),
         "accepts 2 arg(s), received 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh Program per case keeps configName and the helper's map from one case out of the
        // next.
        Program p;
        Outcome o = run(p, c.args);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.error, c.error);
    }
}

TEST_F(CommandHelperTest, EmptyWordListDoesNotFallBackToProcessArguments) {
    // Sets the process-wide fallback words; it is cleared right after the run so later tests see
    // none.
    Command::SetProcessArgs({"config", "describe"});
    Program p;
    Outcome o = run(p, {"mm"});
    Command::SetProcessArgs({});
    // The tree saw the empty list the entry passed, not {"config", "describe"}, so it printed its
    // own help.
    EXPECT_EQ(o.out, "<hook>\n" + kTreeHelp);
    EXPECT_EQ(o.err, "");
}

TEST_F(CommandHelperTest, VersionSelection) {
    // A bare tree root with an action and no children; it prints how many positionals it received.
    Command other;
    other.use = "other";
    other.run = [](Command& c, const std::vector<std::string>& args) -> Error {
        c.OutOrStdout() << "other " << args.size() << "\n";
        return {};
    };

    {
        SCOPED_TRACE("empty map, no resolver");
        // No tree and no resolver: getVersion fails, and only the entry's run reports it, with one
        // hook from the entry's action.
        Program p({}, false);
        Outcome o = run(p, {"mm", "x"});
        EXPECT_EQ(o.error, "no versions loaded in the version map");
        EXPECT_EQ(o.err, "Error: no versions loaded in the version map\n" + kEntryUsage + "\n");
        EXPECT_EQ(o.out, "<hook>\n");
        EXPECT_FALSE(p.helper->getVersion().ok());
        EXPECT_TRUE(p.helper->getVersion().error().Is(errNoVersionFound));
    }
    {
        SCOPED_TRACE("resolver picks a missing version");
        Program p({}, true, [](Command&, const std::vector<std::string>&) { return "2"; });
        Outcome o = run(p, {"mm", "config"});
        EXPECT_EQ(o.error, "cannot find command version 2 for matchmaking");
        // The resolver sees the words left after "mm" selected the entry.
        EXPECT_EQ(p.resolverSaw, (std::vector<std::string>{"config"}));
    }
    {
        SCOPED_TRACE("resolver picks among several");
        Program p({}, true, [](Command&, const std::vector<std::string>& args) {
            return args.empty() ? "1" : args[0];
        });
        p.helper->VersionMap["2"] = &other;
        // Nothing removes the version word, so `other` receives {"2", "a"} and prints 2.
        Outcome o = run(p, {"mm", "2", "a"});
        EXPECT_EQ(o.out, "<hook>\n<hook>\nother 2\n");
        EXPECT_EQ(o.error, "");
    }
    {
        SCOPED_TRACE("without resolver the first version is run");
        // "b" maps to nullptr, but the first key "a" is the one chosen, so that entry is never
        // looked up.
        Program p({{"a", &other}, {"b", nullptr}}, false);
        EXPECT_EQ(*p.helper->getVersion(), "a");
        EXPECT_EQ(p.helper->DefaultVersion, "");
        Outcome o = run(p, {"mm"});
        EXPECT_EQ(o.out, "<hook>\n<hook>\nother 0\n");
    }
}

}  // namespace
}  // namespace tavrik::base
