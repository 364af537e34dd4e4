#pragma once
// What the completion scripts and man pages are made from: the program's
// command tree as one plain value, with mounted trees already hung in place
// and the values known in advance for some flags.

#include <string>
#include <vector>

#include "cli-common/cmdline/command.h"

namespace gendocs {

// Values a flag's argument may take, when they are known before a run.
struct ValueHint {
    std::vector<std::string> words;  // a fixed set of words
    bool files = false;              // a file name
};

// Words offered for a flag only while another flag of the same command
// holds a given value (case-insensitively), as in `--name env --value <env>`.
struct ConditionalValues {
    std::string otherFlag;  // long name
    std::string otherValue;
    std::vector<std::string> words;
};

struct FlagDoc {
    std::string name;       // long name, without "--"
    std::string shorthand;  // one letter or empty
    std::string usage;
    std::string valueType;  // "string", "int"; empty for a flag without a value
    std::string defaultText;
    bool required = false;
    ValueHint values;
    std::vector<ConditionalValues> conditional;

    bool takesValue() const { return !valueType.empty(); }
};

struct CommandDoc {
    std::string name;
    std::vector<std::string> aliases;
    std::vector<std::string> path;  // names from the program's root, this one last
    std::string useLine;            // as the help page shows it, from the program's root
    std::string shortDesc;
    std::string longDesc;
    std::string example;  // as written in the tree: relative to the parent's path
    bool runnable = false;
    bool positionalFiles = false;      // positional words name files
    std::vector<FlagDoc> flags;        // sorted by long name
    std::vector<CommandDoc> children;  // sorted by name

    std::string pathText() const;  // path joined by blanks
};

// A tree to hang under an entry command of another tree: the entry keeps its
// name, aliases and texts and takes the mounted root's flags and children.
struct Mount {
    const cmdline::Command* entry;
    cmdline::Command* root;
};

// Extra knowledge keyed by a command path (canonical names from the program's
// root, joined by blanks) and a flag's long name.
struct FlagHint {
    std::string commandPath;
    std::string flag;
    ValueHint values;
    std::vector<ConditionalValues> conditional;
};
struct ArgumentHint {
    std::string commandPath;  // positional words of this command name files
};

struct Hints {
    std::vector<FlagHint> flags;
    std::vector<ArgumentHint> fileArguments;
};

// Walks `root` (materialising the framework's own flags and `help` command
// the way a help page does) into a CommandDoc, applying mounts and hints.
CommandDoc Describe(cmdline::Command& root, const std::vector<Mount>& mounts, const Hints& hints);

// Every command of the tree, depth first, parents before children.
std::vector<const CommandDoc*> Flatten(const CommandDoc& root);

}  // namespace gendocs
