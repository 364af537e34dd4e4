#pragma once
// A small command-line framework: a tree of commands with aliases, help pages,
// typed flags with short forms, required flags, exact argument counts, a
// `help` command, `--help`/`-h`, the root's `--version` and start-up hooks.
// It knows nothing of the program that uses it.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "cli-common/utils/error.h"

namespace cmdline {

using tavrik::Error;

class Command;

// An action returns no error on success; a returned error is reported by the
// framework ("Error: <message>" plus usage unless silenced).
using Action = std::function<Error(Command& cmd, const std::vector<std::string>& args)>;

enum class FlagType { String, Int, Bool };

struct Flag {
    std::string name;       // long name, without "--"
    std::string shorthand;  // one letter or empty
    std::string usage;
    FlagType type = FlagType::String;
    std::string defaultText;  // default value as text ("" / "0" / "false")
    std::string noOptValue;   // value of a bare --flag ("true" for booleans), else empty
    bool changed = false;     // set on the command line
    bool required = false;
    bool hidden = false;
    // Parses and stores a value; returns an error whose text becomes the
    // "%v" of "invalid argument %q for %q flag: %v".
    std::function<Error(const std::string&)> set;
    // Stores the default again.
    std::function<void()> reset;
};

class FlagSet {
public:
    // Each binds the flag to `target`, stores the default there at once and
    // returns the flag (to mark it required, for instance).
    Flag& String(std::string* target, const std::string& name, const std::string& shorthand,
                 const std::string& defaultValue, const std::string& usage);
    // Integer literals with base prefixes: 0x, 0o, 0b, and a leading 0 for octal;
    // underscores between digits are allowed as in Go.
    Flag& Int(std::int64_t* target, const std::string& name, const std::string& shorthand,
              std::int64_t defaultValue, const std::string& usage);
    Flag& Bool(bool* target, const std::string& name, const std::string& shorthand,
               bool defaultValue, const std::string& usage);
    // Returns false when no flag of that name exists.
    bool MarkRequired(const std::string& name);
    // The same, as an error value: "no such flag -<name>".
    Error MarkFlagRequired(const std::string& name);

    Flag* Lookup(const std::string& name);
    Flag* LookupShort(const std::string& shorthand);
    const Flag* Lookup(const std::string& name) const;
    // True when the flag was given on the command line.
    bool Changed(const std::string& name) const;
    const std::vector<std::unique_ptr<Flag>>& all() const { return flags_; }
    bool empty() const { return flags_.empty(); }

private:
    Flag& add(Flag f);
    std::vector<std::unique_ptr<Flag>> flags_;
};

class Command {
public:
    // First word of `use` is the command's name.
    std::string use;
    std::vector<std::string> aliases;
    std::string shortDesc;
    std::string longDesc;
    std::string example;
    std::string version;  // root only: enables --version

    Action run;                       // none: the command shows its help
    std::optional<int> exactArgs;     // none: any number of positional words
    bool silenceUsage = false;        // no usage text after an action error
    bool disableFlagParsing = false;  // every word reaches the action unchanged

    Command() = default;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    FlagSet& Flags() { return flags_; }

    // Takes ownership; returns the child for chaining.
    Command& AddCommand(std::unique_ptr<Command> child);
    const std::vector<std::unique_ptr<Command>>& Commands() const { return children_; }
    Command* Parent() const { return parent_; }

    Command* Root();
    bool HasParent() const { return parent_ != nullptr; }

    std::string Name() const;
    std::string CommandPath() const;  // names from the root, joined by blanks
    std::string UseLine() const;
    std::string NameAndAliases() const;  // "name, alias1, alias2"
    bool HasAlias(const std::string& word) const;
    // Listed in help and offered as a suggestion: it has an action or a
    // visible subcommand, and it is not the framework's `help` command.
    bool IsAvailableCommand() const;
    bool HasAvailableSubCommands() const;

    // Words for the next Execute; when never set, Execute uses the process
    // arguments given to SetProcessArgs (an explicitly set empty list stays empty).
    void SetArgs(std::vector<std::string> args);
    static void SetProcessArgs(std::vector<std::string> args);

    // Output streams (default std::cout / std::cerr), inherited by children;
    // nullptr goes back to inheriting.
    void SetOut(std::ostream* out);
    void SetErr(std::ostream* err);
    bool HasOwnOut() const { return out_ != nullptr; }
    bool HasOwnErr() const { return err_ != nullptr; }
    std::ostream& OutOrStdout() const;
    std::ostream& ErrOrStderr() const;

    // Runs this command as the root of a complete run: parse, find the
    // command, show help / version or run the hooks and the action, and report
    // errors.  Returns the error that was reported, or none.  A root with
    // subcommands gets the `help` command on its first run; called on a
    // command that has a parent, the run starts at the root.
    Error Execute();

    // The help page (what --help prints) and the usage part of it.
    std::string HelpText();
    std::string UsageText();
    // Writes HelpText() to OutOrStdout().
    void Help();

private:
    void initDefaultFlags();
    void addDefaultFlags();
    void initHelpCommand();

    FlagSet flags_;
    std::vector<std::unique_ptr<Command>> children_;
    Command* parent_ = nullptr;
    Command* helpCommand_ = nullptr;  // the framework's `help`, on a root
    std::optional<std::vector<std::string>> args_;
    std::ostream* out_ = nullptr;
    std::ostream* err_ = nullptr;
    bool helpRequested_ = false;
    bool versionRequested_ = false;
    friend class Runner;
};

// The descriptive part of a command, so that a command is built in one
// expression with designated initializers (every member may be left out).
struct Spec {
    std::string use{};
    std::vector<std::string> aliases{};
    std::string shortDesc{};
    std::string longDesc{};
    std::string example{};
    std::optional<int> exactArgs{};
};

// A command with `run` as its action, or a group (no action) when `run` is
// empty.
std::unique_ptr<Command> NewCommand(Spec spec, Action run = nullptr);

// Binds a command's flags to the members of its own options value.
template <class Options>
using BindFlags = std::function<void(FlagSet& flags, Options& options)>;

// What an action works with on one run, besides its options.
template <class Deps>
struct Context {
    std::ostream& out;                     // the command's output
    const std::vector<std::string>& args;  // the words left after the flags
    const Deps& deps;                      // what the program gave the tree
};

// An action that receives its command's options as parsed on this run.
template <class Options, class Deps>
using OptionsAction = Error (*)(const Options& options, Context<Deps>& ctx);

// A command that owns one `Options` value and a copy of `deps`: `bind` ties
// the flags to the value's members once (it may be empty), and every run
// hands both to `run` after the flags were parsed and checked.  Each run
// starts from the flags' defaults.
template <class Options, class Deps>
std::unique_ptr<Command> NewCommand(Spec spec, Deps deps,
                                    const std::type_identity_t<BindFlags<Options>>& bind,
                                    std::type_identity_t<OptionsAction<Options, Deps>> run) {
    auto options = std::make_shared<Options>();
    auto cmd = NewCommand(std::move(spec));
    if (bind) bind(cmd->Flags(), *options);
    cmd->run = [options, deps = std::move(deps), run](Command& c,
                                                      const std::vector<std::string>& args) {
        Context<Deps> ctx{c.OutOrStdout(), args, deps};
        return run(*options, ctx);
    };
    return cmd;
}

// Process-wide start-up hooks, run in order before every command action.
void OnInitialize(std::function<void()> hook);
// For tests: forget every registered hook.
void ResetInitializers();

}  // namespace cmdline
