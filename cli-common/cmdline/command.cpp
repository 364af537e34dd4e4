/*
 * Builds command trees and runs them. Each command owns its children and links back to its parent;
 * output streams are looked up through that parent chain. Execute on any command goes to the root,
 * where a Runner resets the flags, finds the target command from the words and parses its flags.
 * The Runner then handles help and version, runs the global init hooks, checks the argument count
 * and required flags, calls the action, and writes the error report. The help child is added
 * lazily to a root with children and does its own lookup from the root. The hook list and the
 * fallback process arguments are shared by all trees.
 */
#include "cli-common/cmdline/command.h"

#include <algorithm>
#include <iostream>

#include "cli-common/cmdline/internal.h"
#include "cli-common/text/ascii.h"
#include "cli-common/text/quote.h"

namespace cmdline {

using tavrik::text::Quote;
using tavrik::text::QuoteWords;
using tavrik::text::ToLower;
namespace {

// Function-local statics: other modules register hooks and set the process
// arguments from their own static initialisers, before main.
std::vector<std::function<void()>>& hooks() {
    static std::vector<std::function<void()>> list;
    return list;
}

std::vector<std::string>& processArgs() {
    static std::vector<std::string> args;
    return args;
}

std::size_t runeCount(const std::string& s) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so each multi-byte
    // character counts once.
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// ASCII case-insensitive edit distance kept in two rows, e.g. "confg" to "config" is 1 (one
// insertion); for an empty `a` the result is b's length.
std::size_t levenshtein(std::string a, std::string b) {
    auto lower = [](std::string& s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    };
    lower(a);
    lower(b);
    std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
        }
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

std::vector<Command*> sortedChildren(const Command& c) {
    std::vector<Command*> out;
    for (auto& child : c.Commands()) out.push_back(child.get());
    // Stable, so children with equal names keep the order they were added in.
    std::stable_sort(out.begin(), out.end(),
                     [](Command* a, Command* b) { return a->Name() < b->Name(); });
    return out;
}

}  // namespace

// Copies only the description fields, argument count and action; flags are added afterwards.
std::unique_ptr<Command> NewCommand(Spec spec, Action run) {
    auto c = std::make_unique<Command>();
    c->use = std::move(spec.use);
    c->aliases = std::move(spec.aliases);
    c->shortDesc = std::move(spec.shortDesc);
    c->longDesc = std::move(spec.longDesc);
    c->example = std::move(spec.example);
    c->exactArgs = spec.exactArgs;
    c->run = std::move(run);
    return c;
}

void OnInitialize(std::function<void()> hook) {
    // Hooks run in registration order before every action of every run.
    hooks().push_back(std::move(hook));
}
void ResetInitializers() {
    hooks().clear();
}

Command& Command::AddCommand(std::unique_ptr<Command> child) {
    // The parent link is set before the child is stored; the returned reference stays valid
    // because the child lives on the heap.
    child->parent_ = this;
    children_.push_back(std::move(child));
    return *children_.back();
}

Command* Command::Root() {
    Command* c = this;
    while (c->parent_) c = c->parent_;
    return c;
}

std::string Command::Name() const {
    // The first word of use: "upload <funcname> <funcfile.zip>" gives "upload"; a use without a
    // space is returned whole.
    return use.substr(0, use.find(' '));
}

std::string Command::CommandPath() const {
    // Joins the names from the nearest parentless ancestor, e.g. "tavrik matchmaking"; a mounted
    // tree's paths start at its own root.
    if (parent_) return parent_->CommandPath() + " " + Name();
    return Name();
}

std::string Command::UseLine() const {
    std::string line = parent_ ? parent_->CommandPath() + " " + use : use;
    bool visibleFlags =
        std::any_of(flags_.all().begin(), flags_.all().end(), [](auto& f) { return !f->hidden; });
    // Every run adds a help flag, so runnable commands get " [flags]" unless their use already
    // contains it.
    if (visibleFlags && line.find("[flags]") == std::string::npos) line += " [flags]";
    return line;
}

std::string Command::NameAndAliases() const {
    std::string out = Name();
    for (auto& a : aliases) out += ", " + a;
    return out;
}

bool Command::HasAlias(const std::string& word) const {
    return std::find(aliases.begin(), aliases.end(), word) != aliases.end();
}

bool Command::IsAvailableCommand() const {
    // The help child is never "available", so a tree whose only child is help has no available
    // subcommands.
    if (parent_ && parent_->helpCommand_ == this) return false;
    return static_cast<bool>(run) || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
    return std::any_of(children_.begin(), children_.end(),
                       [](auto& c) { return c->IsAvailableCommand(); });
}

void Command::SetArgs(std::vector<std::string> args) {
    args_ = std::move(args);
}
void Command::SetProcessArgs(std::vector<std::string> args) {
    processArgs() = std::move(args);
}

void Command::SetOut(std::ostream* out) {
    out_ = out;
}
void Command::SetErr(std::ostream* err) {
    err_ = err;
}

std::ostream& Command::OutOrStdout() const {
    // Uses the nearest stream set on this command or an ancestor, else std::cout.
    for (const Command* c = this; c; c = c->parent_)
        if (c->out_) return *c->out_;
    return std::cout;
}

std::ostream& Command::ErrOrStderr() const {
    for (const Command* c = this; c; c = c->parent_)
        if (c->err_) return *c->err_;
    return std::cerr;
}

std::string Command::HelpText() {
    std::string out;
    const std::string& desc = longDesc.empty() ? shortDesc : longDesc;
    if (!desc.empty()) out += internal::TrimRightSpace(desc) + "\n\n";
    // A command with neither action nor children shows only its description.
    if (run || !children_.empty()) out += UsageText();
    return out;
}

void Command::Help() {
    OutOrStdout() << HelpText() << std::flush;
}

std::string Command::UsageText() {
    // A page asked for outside a run shows what the run would show.
    if (!parent_) initHelpCommand();
    addDefaultFlags();
    const bool subcommands = HasAvailableSubCommands();
    std::string out = "Usage:";
    if (run) out += "\n  " + UseLine();
    if (subcommands) out += "\n  " + CommandPath() + " [command]";
    if (!aliases.empty()) out += "\n\nAliases:\n  " + NameAndAliases();
    if (!example.empty()) out += "\n\nExamples:\n" + example;
    if (subcommands) {
        // The name column is as wide as the longest sibling name, at least 11.
        std::size_t width = 11;
        for (auto& c : children_) width = std::max(width, c->Name().size());
        out += "\n\nAvailable Commands:";
        for (Command* c : sortedChildren(*this)) {
            // help is listed by name even though it is not available.
            if (!c->IsAvailableCommand() && c->Name() != "help") continue;
            std::string name = c->Name();
            std::size_t n = runeCount(name);
            // With "config" (6 runes) and width 11, five pad spaces plus one separator give
            // "config      Configure".
            out += "\n  " + name + std::string(width > n ? width - n : 0, ' ') + " " + c->shortDesc;
        }
    }
    std::string flagLines = internal::FlagUsages(flags_);
    if (!flagLines.empty()) out += "\n\nFlags:\n" + internal::TrimRightSpace(flagLines);
    if (subcommands) {
        out += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a " +
               "command.";
    }
    return out + "\n";
}

void Command::initDefaultFlags() {
    // A tree may run more than once (tests do): nothing of a previous run
    // counts as given on this command line, and every flag starts from its
    // default again.
    helpRequested_ = false;
    versionRequested_ = false;
    for (auto& f : flags_.all()) {
        f->changed = false;
        if (f->reset) f->reset();
    }
    addDefaultFlags();
    // The reset reaches every command below, so a later run of the same tree starts clean.
    for (auto& c : children_) c->initDefaultFlags();
}

void Command::addDefaultFlags() {
    if (!flags_.Lookup("help")) {
        // A command that uses -h for itself keeps it; --help then has no short form.
        flags_.Bool(&helpRequested_, "help", flags_.LookupShort("h") ? "" : "h", false,
                    "help for " + Name());
    }
    // Only commands that have a version get --version, and it has no short form.
    if (!version.empty() && !flags_.Lookup("version")) {
        flags_.Bool(&versionRequested_, "version", "", false, "version for " + Name());
    }
}

// The run of one command tree: finding the command, parsing, help, hooks,
// checks, the action, and the error reports.
class Runner {
public:
    explicit Runner(Command& root) : root_(root) {}

    Error Execute() {
        // Help child first, so initDefaultFlags also gives it a help flag.
        root_.initHelpCommand();
        root_.initDefaultFlags();
        // Words set on the root win, even an empty list; only when none were set are the process
        // arguments used.
        const std::vector<std::string> args = root_.args_ ? *root_.args_ : processArgs();

        std::vector<std::string> rest;
        Command* cmd = nullptr;
        if (Error e = Find(args, cmd, rest)) {
            // Find always sets cmd before returning, also on error.
            std::ostream& err = cmd->ErrOrStderr();
            err << "Error: ";
            e.Print(err);
            err << "\n";
            err << "Run '" << cmd->CommandPath() << " --help' for usage.\n" << std::flush;
            return e;
        }
        Error e = executeCommand(*cmd, rest);
        if (e) {
            std::ostream& err = cmd->ErrOrStderr();
            err << "Error: ";
            e.Print(err);
            err << "\n";
            // Usage is left out when either the failing command or the root silences it.
            if (!cmd->silenceUsage && !root_.silenceUsage) err << cmd->UsageText() << "\n";
            err << std::flush;
        }
        return e;
    }

    // Walks down from the root along the command words; the words that
    // selected commands are taken out of the list (their first occurrence
    // each), everything else is left for the selected command.  At a root,
    // a word that selects nothing is an unknown command.
    Error Find(const std::vector<std::string>& args, Command*& found,
               std::vector<std::string>& rest) {
        Command* c = &root_;
        rest = args;
        for (;;) {
            std::vector<std::string> words = commandWords(*c, rest);
            if (words.empty()) break;
            Command* next = findChild(*c, words[0]);
            if (!next) break;
            // Erases only the first occurrence of the word that selected the child.
            rest.erase(std::find(rest.begin(), rest.end(), words[0]));
            c = next;
        }
        found = c;
        // Only a parentless root with children and no fixed argument count turns leftover words
        // into an error. Elsewhere they become positionals: "mm nosuch" reaches the entry, and the
        // nested root rejects "nosuch".
        if (c->exactArgs || c->children_.empty() || c->parent_) return {};
        std::vector<std::string> words = commandWords(*c, rest);
        if (words.empty()) return {};
        return Error("unknown command " + Quote(words[0]) + " for " + Quote(c->CommandPath()) +
                     suggestions(*c, words[0]));
    }

private:
    // The words of `args` that are not flags or flag values.  Flags unknown
    // here are taken to have a value in the next word.
    static std::vector<std::string> commandWords(Command& c, const std::vector<std::string>& args) {
        std::vector<std::string> words;
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& s = args[i];
            // Everything after "--" is left alone.
            if (s == "--") break;
            bool hasEq = s.find('=') != std::string::npos;
            // A long flag without "=" that is not known as valueless skips the next word. At the
            // outer root, "--name cfg1" skips "cfg1", because --name is unknown there.
            if (s.rfind("--", 0) == 0 && !hasEq &&
                !internal::LongTakesNoValue(c.flags_, s.substr(2))) {
                ++i;
            } else if (s.size() == 2 && s[0] == '-' && !hasEq &&
                       !internal::ShortTakesNoValue(c.flags_, s.substr(1))) {
                ++i;
            } else if (!s.empty() && s[0] != '-') {
                words.push_back(s);
            }
        }
        return words;
    }

    // The first child in insertion order whose name or alias matches wins.
    static Command* findChild(Command& c, const std::string& word) {
        for (auto& child : c.children_)
            if (child->Name() == word || child->HasAlias(word)) return child.get();
        return nullptr;
    }

    static std::string suggestions(Command& c, const std::string& word) {
        std::string out;
        const std::string lowerWord = ToLower(word);
        for (Command* child : sortedChildren(c)) {
            if (!child->IsAvailableCommand()) continue;
            const std::string name = child->Name();
            // A child is suggested if it is within two edits or its lowercased name starts with
            // the lowercased word.
            if (levenshtein(word, name) <= 2 || ToLower(name).rfind(lowerWord, 0) == 0)
                out += "\t" + name + "\n";
        }
        return out.empty() ? out : "\n\nDid you mean this?\n" + out;
    }

    Error executeCommand(Command& cmd, const std::vector<std::string>& rest) {
        std::vector<std::string> positional;
        if (!cmd.disableFlagParsing) {
            // A parse error returns before help and hooks run.
            if (Error e = internal::ParseFlags(cmd.flags_, rest, positional)) return e;
        } else {
            positional = rest;
        }
        if (cmd.helpRequested_) {
            cmd.Help();
            return {};
        }
        if (!cmd.version.empty() && cmd.versionRequested_) {
            cmd.OutOrStdout() << cmd.Name() << " version " << cmd.version << "\n" << std::flush;
            return {};
        }
        // A command without an action prints its help and runs no hooks.
        if (!cmd.run) {
            cmd.Help();
            return {};
        }
        // Hooks run before the count and required-flag checks, so those errors still follow a
        // hook.
        for (auto& hook : hooks()) hook();
        if (cmd.exactArgs && static_cast<std::size_t>(*cmd.exactArgs) != positional.size()) {
            return Error("accepts " + std::to_string(*cmd.exactArgs) + " arg(s), received " +
                         std::to_string(positional.size()));
        }
        // Required flags are only checked when flags were parsed.
        if (!cmd.disableFlagParsing) {
            std::vector<const Flag*> missing;
            for (auto& f : cmd.flags_.all())
                if (f->required && !f->changed) missing.push_back(f.get());
            if (!missing.empty()) {
                // Sorted by name, so the message reads e.g. required flag(s) "a", "b" not set.
                std::stable_sort(missing.begin(), missing.end(),
                                 [](const Flag* a, const Flag* b) { return a->name < b->name; });
                std::string names;
                for (const Flag* f : missing) names += (names.empty() ? "" : "\", \"") + f->name;
                return Error("required flag(s) \"" + names + "\" not set");
            }
        }
        return cmd.run(cmd, positional);
    }

    Command& root_;
};

void Command::initHelpCommand() {
    // Only a command with children gets a help child, and only once.
    if (children_.empty() || helpCommand_) return;
    auto help = std::make_unique<Command>();
    help->use = "help [command]";
    help->shortDesc = "Help about any command";
    help->longDesc = "Help provides help for any command in the application.\nSimply type " +
                     Name() + " help [path to command] for full details.";
    help->run = [](Command& self, const std::vector<std::string>& args) -> Error {
        Command* root = self.Root();
        Runner runner(*root);
        Command* target = nullptr;
        std::vector<std::string> rest;
        // Looks the words up from the root as a run would. "help mm" reaches the entry; only an
        // unknown root word fails, and that prints the topic error and root usage but returns no
        // error.
        if (runner.Find(args, target, rest)) {
            self.ErrOrStderr() << "Unknown help topic " << QuoteWords(args) << "\n"
                               << root->UsageText() << std::flush;
            return {};
        }
        target->Help();
        return {};
    };
    helpCommand_ = &AddCommand(std::move(help));
}

Error Command::Execute() {
    // Any command runs the whole tree from its root, with the root's words.
    if (parent_) return Root()->Execute();
    Runner runner(*this);
    return runner.Execute();
}

}  // namespace cmdline
