#pragma once
// Reading a command line against a FlagSet alone, for a program that keeps
// its own help pages and messages and wants simpler rules than the
// framework's commands follow.

#include <optional>
#include <string>
#include <vector>

#include "cli-common/cmdline/command.h"

namespace cmdline {

// How ReadFlags reads a command line.  The defaults are the framework's own
// rules; a program that keeps its own pages and messages may ask for simpler
// ones.
struct ParseRules {
    bool longOnly = false;  // a word with a single dash is a positional word
    bool once = false;      // a flag given a second time is refused
};

// What stopped ReadFlags: its kind, the flag's name as given (a long name
// without its dashes and before any "=", or a short letter) and the
// framework's own message for it.
struct FlagProblem {
    enum class Kind { BadSyntax, Unknown, NeedsValue, Repeated, Invalid };
    Kind kind;
    std::string name;
    Error error;
};

// Parses `args` against `flags`: sets the flags it meets and collects the
// positional words (everything after a bare "--" included).
std::optional<FlagProblem> ReadFlags(FlagSet& flags, const std::vector<std::string>& args,
                                     std::vector<std::string>& positional, ParseRules rules);

}  // namespace cmdline
