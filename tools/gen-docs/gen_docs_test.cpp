// The generated completion scripts and man pages, checked by the programs that
// read them: bash completes through its completion variables, zsh and fish
// load the scripts, groff and mandoc lint the pages, and every command and
// flag of the real trees must reach every generated file.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/gen-docs/emit.h"
#include "tools/gen-docs/trees.h"

namespace fs = std::filesystem;

namespace {

// TAVRIK_DOCS_DIR names the directory that holds the generated scripts and the man directory.
const fs::path kDocs = TAVRIK_DOCS_DIR;

// Yields an empty string when the file cannot be opened, so a missing stderr file reads as no
// errors.
std::string readFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Proc {
    // Stays -1 when popen fails or the command did not exit normally.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a shell command line; stdout and stderr are captured separately.
Proc run(const std::string& command) {
    // The stderr redirect is added at the end of the command line, so in "cd x && bash ..." it
    // applies only to the last command; the file name is made per process with the pid.
    fs::path errFile = fs::temp_directory_path() / ("gen-docs-test-" + std::to_string(getpid()));
    Proc r;
    FILE* p = popen((command + " 2>" + gendocs::ShellQuote(errFile.string())).c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    // A command ended by a signal gives -1, which no test accepts as success.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.err = readFile(errFile);
    fs::remove(errFile);
    return r;
}

bool have(const std::string& program) {
    // `command -v` exits with 0 only when the shell can find the program.
    return run("command -v " + program + " >/dev/null").status == 0;
}

// Collecting into a set drops empty lines and repeats and ignores their order, so candidate lists
// compare as sets.
std::set<std::string> lines(const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.insert(l);
    return out;
}

// The candidates bash offers when the last word is the one being completed.
std::string bashQuery(const std::vector<std::string>& words) {
    // Sets COMP_WORDS and COMP_CWORD the way bash does before calling _tavrik, then prints each
    // COMPREPLY entry on its own line; for {"tavrik","mm","con"} COMP_CWORD is 2, and an empty
    // last word still counts, so words must not be empty.
    std::string script = "COMP_WORDS=(";
    for (const auto& w : words) script += gendocs::ShellQuote(w) + " ";
    script += "); COMP_CWORD=" + std::to_string(words.size() - 1) +
              "; _tavrik; printf '%s\\n' \"${COMPREPLY[@]}\"";
    return script;
}

std::set<std::string> bashComplete(const std::vector<std::string>& words,
                                   const std::string& cwd = ".") {
    // The directory change lets compgen -f list that directory's files; --norc and --noprofile
    // keep the user's setup out; the inner ShellQuote quotes the file for the bash script, the
    // outer one quotes the script for sh.
    Proc r = run("cd " + gendocs::ShellQuote(cwd) + " && bash --norc --noprofile -c " +
                 gendocs::ShellQuote("source " + gendocs::ShellQuote(kDocs / "tavrik.bash") + "; " +
                                     bashQuery(words)));
    EXPECT_EQ(r.status, 0) << r.err;
    // Any message the sourced script writes to stderr fails the case, even when the candidates are
    // right.
    EXPECT_EQ(r.err, "");
    return lines(r.out);
}

std::set<std::string> fishComplete(const std::string& line) {
    Proc r = run("fish --no-config -c " +
                 gendocs::ShellQuote("source " + gendocs::ShellQuote(kDocs / "tavrik.fish") +
                                     "; complete -C " + gendocs::ShellQuote(line)));
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> out;
    // `complete -C` prints each candidate as "word<TAB>description"; only the word is kept.
    for (const auto& l : lines(r.out)) out.insert(l.substr(0, l.find('\t')));
    return out;
}

const std::set<std::string> kEnvironments{"dev", "int", "prod", "stage", "staging"};

struct CompletionCase {
    std::vector<std::string> words;  // the last one is being completed
    std::set<std::string> expected;
};

// "mm" and "c" reach matchmaking and config through aliases; "ENV" still yields the environments
// because the bash script lowercases the recorded value before comparing it with "env", while
// "project" has no conditional list and no fixed words, so nothing is offered.
const std::vector<CompletionCase> kCompletionCases{
    {{"tavrik", "mm", "con"}, {"config"}},
    {{"tavrik", "mm", "config", "desc"}, {"describe"}},
    {{"tavrik", "matchmaking", "c", "l"}, {"list"}},
    {{"tavrik", "config", "set", "--name", ""}, {"env", "project", "region"}},
    {{"tavrik", "config", "get", "-n", ""}, {"corvaneoauthtoken", "env", "project", "region"}},
    {{"tavrik", "mm", "logs", "-o", ""}, {"pretty", "raw", "text"}},
    {{"tavrik", "config", "set", "--name", "ENV", "--value", ""}, kEnvironments},
    {{"tavrik", "config", "set", "-n", "project", "-v", ""}, {}},
    {{"tavrik", "mm", "func", "upload", "-"}, {"--help", "--implementation", "-h", "-i"}},
    {{"tavrik", "-"}, {"--help", "--version", "-h"}},
    {{"tavrik", "he"}, {"help"}},
};

TEST(BashCompletion, CompletesCommandsFlagsAndKnownValues) {
    for (const auto& c : kCompletionCases)
        EXPECT_EQ(bashComplete(c.words), c.expected) << ::testing::PrintToString(c.words);
}

// With "--output=r" bash replaces the whole word, so each candidate keeps the "--output=" prefix;
// the lone "=" word is skipped while a value is pending; "--name=env" is recorded from one word.
TEST(BashCompletion, CompletesValuesWrittenWithAnEqualsSign) {
    // As typed in one word, and as bash splits it at the '=' of COMP_WORDBREAKS.
    EXPECT_EQ(bashComplete({"tavrik", "mm", "logs", "--output=r"}),
              std::set<std::string>{"--output=raw"});
    EXPECT_EQ(bashComplete({"tavrik", "mm", "logs", "--output", "=", "p"}),
              std::set<std::string>{"pretty"});
    EXPECT_EQ(bashComplete({"tavrik", "config", "set", "--name=env", "--value", "st"}),
              (std::set<std::string>{"stage", "staging"}));
}

TEST(BashCompletion, CompletesFileNamesForPaths) {
    // Bash runs inside this directory, so file completion sees only the two files made here.
    fs::path dir = fs::temp_directory_path() / ("gen-docs-files-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "cfg.json") << "{}";
    std::ofstream(dir / "fn.zip") << "";
    EXPECT_EQ(bashComplete({"tavrik", "mm", "config", "upload", "--path", "cf"}, dir),
              std::set<std::string>{"cfg.json"});
    // The word "f" names no subcommand, so the path stays at upload and the positional word "fn"
    // still completes to a file.
    EXPECT_EQ(bashComplete({"tavrik", "mm", "function", "upload", "f", "fn"}, dir),
              std::set<std::string>{"fn.zip"});
    fs::remove_all(dir);
}

TEST(FishCompletion, CompletesCommandsFlagsAndKnownValues) {
    // Fish is optional on the test machine, so these checks are skipped when it is absent.
    if (!have("fish")) GTEST_SKIP() << "fish is not installed";
    EXPECT_EQ(fishComplete("tavrik mm con"), std::set<std::string>{"config"});
    EXPECT_EQ(fishComplete("tavrik mm config desc"), std::set<std::string>{"describe"});
    EXPECT_EQ(fishComplete("tavrik config set --name "),
              (std::set<std::string>{"env", "project", "region"}));
    EXPECT_EQ(fishComplete("tavrik mm logs -o "), (std::set<std::string>{"pretty", "raw", "text"}));
    EXPECT_EQ(fishComplete("tavrik config set --name env --value "), kEnvironments);
}

TEST(ShellScripts, LoadWithoutErrors) {
    if (have("zsh")) {
        // `compinit -u -D` loads completion without the insecure-directory check and without a
        // dump file; `$+_comps[tavrik]` is 1 only when the script registered a completer for
        // tavrik.
        Proc r = run("zsh -f -c " +
                     gendocs::ShellQuote("autoload -Uz compinit && compinit -u -D && source " +
                                         gendocs::ShellQuote(kDocs / "_tavrik") +
                                         " && (( $+_comps[tavrik] ))"));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
    if (have("fish")) {
        Proc r = run("fish --no-config -c " +
                     gendocs::ShellQuote("source " + gendocs::ShellQuote(kDocs / "tavrik.fish")));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
}

std::vector<fs::path> manPages() {
    std::vector<fs::path> pages;
    // Only files ending in .1 are taken, so the compressed .1.gz copies are left out.
    for (const auto& e : fs::directory_iterator(kDocs / "man"))
        if (e.path().extension() == ".1") pages.push_back(e.path());
    std::sort(pages.begin(), pages.end());
    return pages;
}

TEST(ManPages, OnePerCommandGroupWithTheProgramSections) {
    std::set<std::string> names;
    for (const auto& p : manPages()) names.insert(p.stem().string());
    EXPECT_EQ(names,
              (std::set<std::string>{"tavrik", "tavrik-config", "tavrik-matchmaking",
                                     "tavrik-matchmaking-config", "tavrik-matchmaking-function",
                                     "tavrik-matchmaking-logs"}));
    std::string program = readFile(kDocs / "man" / "tavrik.1");
    for (const char* section : {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH OPTIONS",
                                ".SH ENVIRONMENT", ".SH FILES", ".SH EXIT STATUS", ".SH SEE ALSO"})
        EXPECT_NE(program.find(section), std::string::npos) << section;
    // Each page must have a compressed sibling next to it.
    for (const auto& p : manPages()) EXPECT_EQ(fs::exists(p.string() + ".gz"), true) << p;
}

TEST(ManPages, PassGroffAndMandocWithoutWarnings) {
    for (const auto& page : manPages()) {
        // `-ww` turns on all groff warnings and `-z` discards the output, so any stderr text is a
        // warning.
        Proc g = run("groff -man -ww -z " + gendocs::ShellQuote(page));
        EXPECT_EQ(g.status, 0) << page;
        EXPECT_EQ(g.err, "") << page;
        if (have("mandoc")) {
            // mandoc writes lint findings to stderr, merged here into stdout, so empty output
            // means no warnings.
            Proc m = run("mandoc -Tlint -W warning " + gendocs::ShellQuote(page) + " 2>&1");
            EXPECT_EQ(m.out, "") << page;
        }
    }
}

TEST(GenDocs, RunsWithoutAHomeAndGivesTheSameFilesForOneDate) {
    fs::path a = fs::temp_directory_path() / ("gen-docs-a-" + std::to_string(getpid()));
    fs::path b = fs::temp_directory_path() / ("gen-docs-b-" + std::to_string(getpid()));
    const std::string gen = gendocs::ShellQuote(GEN_DOCS_PROGRAM);
    // Both runs use SOURCE_DATE_EPOCH=86400, one day after the epoch, which the .TH line must show
    // as 1970-01-02; one run has no HOME and the other a HOME that does not exist, and diff -r
    // must find them identical.
    Proc r1 = run("env -u HOME SOURCE_DATE_EPOCH=86400 " + gen + " " + a.string() + " 9.9");
    Proc r2 =
        run("env HOME=/nonexistent SOURCE_DATE_EPOCH=86400 " + gen + " " + b.string() + " 9.9");
    EXPECT_EQ(r1.status, 0) << r1.err;
    EXPECT_EQ(r2.status, 0) << r2.err;
    Proc diff = run("diff -r " + a.string() + " " + b.string());
    EXPECT_EQ(diff.status, 0) << diff.out;
    EXPECT_NE(readFile(a / "man" / "tavrik.1").find(".TH TAVRIK 1 1970-01-02 \"tavrik 9.9\""),
              std::string::npos);
    // The config page must show "~/.tavrik" literally rather than a home directory.
    EXPECT_NE(readFile(a / "man" / "tavrik-config.1").find("~/.tavrik"), std::string::npos);
    // A SOURCE_DATE_EPOCH that is not a number must make the generator exit with status 1.
    Proc bad = run("env SOURCE_DATE_EPOCH=yesterday " + gen + " " + a.string() + " 9.9");
    EXPECT_EQ(bad.status, 1);
    fs::remove_all(a);
    fs::remove_all(b);
}

// ---- every command and flag of the real trees is in every generated file ----

struct RealCommand {
    std::vector<std::string> path;       // canonical names
    std::vector<std::string> aliasPath;  // the same command reached through aliases
    std::vector<std::string> flags;      // --long and -short forms
    std::vector<std::string> zshSpecs;   // the option forms of its _arguments specs
    std::vector<std::string> children;
};

// Walks the program's trees as the framework holds them (not through the
// generator's model), the matchmaking tree under its entry.
std::vector<RealCommand> realCommands() {
    // The program keeps the matchmaking tree apart from the root tree, which holds only its entry
    // command.
    gendocs::ProgramTrees trees = gendocs::BuildProgramTrees();
    cmdline::Command& mmRoot = *trees.matchmaking;
    std::vector<RealCommand> out;
    std::function<void(cmdline::Command&, std::vector<std::string>, std::vector<std::string>)>
        walk = [&](cmdline::Command& cmd, std::vector<std::string> path,
                   std::vector<std::string> aliasPath) {
            // Directly under the root (a path holding only the root's name), the matchmaking
            // command takes its flags and subcommands from the separate matchmaking tree, while
            // its name and aliases come from the entry.
            cmdline::Command& body = cmd.Name() == "matchmaking" && path.size() == 1 ? mmRoot : cmd;
            (void)body.UsageText();
            path.push_back(cmd.Name());
            // The alias path uses the last alias of each command, or its name when it has none.
            aliasPath.push_back(cmd.aliases.empty() ? cmd.Name() : cmd.aliases.back());
            RealCommand rc{path, aliasPath, {}, {}, {}};
            for (const auto& f : body.Flags().all()) {
                if (f->hidden) continue;
                rc.flags.push_back("--" + f->name);
                if (!f->shorthand.empty()) rc.flags.push_back("-" + f->shorthand);
                // The expected zsh spec prefix: a value flag with a shorthand, such as output with
                // o, gives "{-o+,--output=}"; a bool flag without one, such as version, gives
                // "'--version[".
                const bool value = f->type != cmdline::FlagType::Bool;
                rc.zshSpecs.push_back(f->shorthand.empty()
                                          ? "'--" + f->name + (value ? "=[" : "[")
                                          : "{-" + f->shorthand + (value ? "+" : "") + ",--" +
                                                f->name + (value ? "=}" : "}"));
            }
            for (const auto& c : body.Commands()) rc.children.push_back(c->Name());
            out.push_back(rc);
            // Children are visited after their parent is added, so each command comes before its
            // descendants; path and aliasPath are copies, so siblings never see each other's
            // names.
            for (const auto& c : body.Commands()) walk(*c, path, aliasPath);
        };
    cmdline::Command& root = *trees.root;
    (void)root.UsageText();
    walk(root, {}, {});
    return out;
}

std::string joined(const std::vector<std::string>& words) {
    std::string s;
    for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
    return s;
}

TEST(GeneratedFiles, HoldEveryCommandAndFlagOfTheTrees) {
    const auto commands = realCommands();
    // More than ten commands shows that the walk actually reached the nested trees.
    ASSERT_GT(commands.size(), 10u);
    std::string manText;
    for (const auto& p : manPages()) manText += readFile(p);
    const std::string zsh = readFile(kDocs / "_tavrik");

    for (const auto& c : commands) {
        SCOPED_TRACE(joined(c.path));
        // Flags are checked under both the canonical and the alias path, subcommands only under
        // the canonical one.
        for (const auto* path : {&c.path, &c.aliasPath}) {
            auto words = *path;
            words.push_back("-");
            auto offered = bashComplete(words);
            for (const auto& f : c.flags) EXPECT_TRUE(offered.count(f)) << "bash: " << f;
        }
        auto words = c.path;
        words.push_back("");
        auto offered = bashComplete(words);
        for (const auto& child : c.children) EXPECT_TRUE(offered.count(child)) << "bash: " << child;

        if (have("fish")) {
            auto fishOffered = fishComplete(joined(c.path) + " -");
            for (const auto& f : c.flags) EXPECT_TRUE(fishOffered.count(f)) << "fish: " << f;
            auto fishChildren = fishComplete(joined(c.path) + " ");
            for (const auto& child : c.children)
                EXPECT_TRUE(fishChildren.count(child)) << "fish: " << child;
        }

        std::string zshFunction = "_tavrik";
        // The zsh function name joins every path word after the root with "_", so tavrik
        // matchmaking config maps to _tavrik_matchmaking_config.
        for (size_t i = 1; i < c.path.size(); ++i) zshFunction += "_" + c.path[i];
        auto start = zsh.find("\n" + zshFunction + "() {");
        ASSERT_NE(start, std::string::npos) << "zsh: " << zshFunction;
        // The body ends at the first line holding only "}", so specs and children are searched in
        // this command's function alone.
        auto body = zsh.substr(start, zsh.find("\n}\n", start) - start);
        for (const auto& f : c.zshSpecs) EXPECT_NE(body.find(f), std::string::npos) << "zsh: " << f;
        for (const auto& child : c.children)
            EXPECT_NE(body.find("'" + child + ":"), std::string::npos) << "zsh: " << child;

        if (c.path.back() == "help") continue;  // the framework's own; no page describes it
        std::string manPath;
        for (const auto& w : c.path) manPath += (manPath.empty() ? "" : " ") + w;
        std::string escaped;
        // Man pages write each '-' as \-, so the path and each flag are escaped the same way;
        // --out must appear as \fB\-\-out\fR.
        for (char ch : manPath) escaped += ch == '-' ? std::string("\\-") : std::string(1, ch);
        EXPECT_NE(manText.find(escaped), std::string::npos) << "man: " << manPath;
        for (const auto& f : c.flags) {
            std::string flag;
            for (char ch : f) flag += ch == '-' ? std::string("\\-") : std::string(1, ch);
            EXPECT_NE(manText.find("\\fB" + flag + "\\fR"), std::string::npos) << "man: " << f;
        }
    }
}

// ---- the model on a small tree ----

TEST(Describe, MountsATreeUnderItsEntryAndRejectsHintsThatMatchNothing) {
    cmdline::Command root;
    root.use = "prog";
    auto entry = std::make_unique<cmdline::Command>();
    entry->use = "svc";
    entry->aliases = {"s"};
    entry->shortDesc = "the entry";
    entry->run = [](cmdline::Command&, const std::vector<std::string>&) {
        return cmdline::Error();
    };
    cmdline::Command* entryPtr = &root.AddCommand(std::move(entry));

    cmdline::Command tree;
    tree.use = "svc";
    auto leaf = std::make_unique<cmdline::Command>();
    leaf->use = "get <id>";
    leaf->run = [](cmdline::Command&, const std::vector<std::string>&) { return cmdline::Error(); };
    std::string out;
    leaf->Flags().String(&out, "out", "o", "", "output form");
    tree.AddCommand(std::move(leaf));

    gendocs::Hints hints;
    // The hint is keyed by the full path "prog svc get" and the long flag name "out", giving the
    // fixed words a and b and no file names.
    hints.flags = {{"prog svc get", "out", {{"a", "b"}, false}, {}}};
    // The pair maps the entry command in root to the tree mounted under it.
    auto doc = gendocs::Describe(root, {{entryPtr, &tree}}, hints);
    const gendocs::CommandDoc* svc = nullptr;
    for (const auto& c : doc.children)
        if (c.name == "svc") svc = &c;
    ASSERT_NE(svc, nullptr);
    EXPECT_EQ(svc->aliases, std::vector<std::string>{"s"});
    EXPECT_FALSE(svc->runnable);          // the mounted tree does the work
    ASSERT_EQ(svc->children.size(), 2u);  // get, and the framework's help
    const auto& get = svc->children[0];
    EXPECT_EQ(get.useLine, "prog svc get <id> [flags]");
    // --help comes first, so the hinted --out is at index 1.
    ASSERT_EQ(get.flags.size(), 2u);  // --help, --out
    EXPECT_EQ(get.flags[1].values.words, (std::vector<std::string>{"a", "b"}));

    // A hint naming a flag that the command lacks must make Describe throw instead of being
    // ignored.
    hints.flags[0].flag = "output";
    EXPECT_THROW(gendocs::Describe(root, {{entryPtr, &tree}}, hints), std::runtime_error);
}

}  // namespace
