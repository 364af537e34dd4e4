#pragma once
// Pieces shared by the framework's own translation units.

#include <string>
#include <vector>

#include "cli-common/cmdline/command.h"

namespace cmdline::internal {

// Parses `args` against `flags` by the framework's own rules (ReadFlags with
// the default ParseRules): sets the flags it meets and collects the
// positional words (everything after a bare "--" included).
Error ParseFlags(FlagSet& flags, const std::vector<std::string>& args,
                 std::vector<std::string>& positional);

// The flag lines of a help page, sorted by long name, usage texts aligned in
// one column; hidden flags are left out.  Each line ends with a line break.
std::string FlagUsages(const FlagSet& flags);

// True when the flag of that long name (or, for ShortTakesNoValue, that
// letter) exists and may stand without a value, as booleans do.
bool LongTakesNoValue(FlagSet& flags, const std::string& name);
bool ShortTakesNoValue(FlagSet& flags, const std::string& letter);

std::string TrimRightSpace(std::string s);

// Stores `value` in the flag and marks it changed, or says why the value
// does not do: "invalid argument %q for %q flag: %v".
Error setFlag(Flag& f, const std::string& value);

}  // namespace cmdline::internal
