#pragma once
// Command-line words of one tavrik-sandbox command: positional words and
// "--flag value" / "--flag=value" options, checked against the command's
// description, which also gives its --help text.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli-common/utils/error.h"

namespace tavrik::sandbox::cli {

struct FlagSpec {
    std::string name;       // without the dashes
    std::string valueName;  // shown in help: --port N
    std::string help;
};

struct CommandSpec {
    std::string path;   // "user add"
    std::string words;  // positional words in the usage line: "NAME"
    std::string summary;
    std::string details;  // more help text; may be empty
    std::vector<FlagSpec> flags;
    std::size_t minWords = 0, maxWords = 0;
};

struct ParsedArgs {
    bool help = false;
    std::vector<std::string> words;
    std::map<std::string, std::string> flags;

    std::optional<std::string> flag(const std::string& name) const {
        auto it = flags.find(name);
        if (it == flags.end()) return std::nullopt;
        return it->second;
    }
};

// Parses the words after the command's name.  "--help" anywhere wins over
// every other problem.
[[nodiscard]] Result<ParsedArgs> Parse(const CommandSpec& spec,
                                       const std::vector<std::string>& args);

std::string HelpText(const CommandSpec& spec);

// A TCP port 1..65535 given as decimal digits; 0 too with `allowAny` (the
// system picks a free one).
[[nodiscard]] Result<int> ParsePort(const std::string& text, bool allowAny = false);

}  // namespace tavrik::sandbox::cli
