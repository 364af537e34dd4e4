// fish completion: `complete -c tavrik` lines, each guarded by the command
// path of the words typed so far, which a small walker works out.

#include <string>

#include "tools/gen-docs/emit.h"

namespace gendocs {

namespace {

// Wraps the text in single quotes for fish, putting a backslash before each backslash and single
// quote and turning newlines into spaces, so every generated `complete` line stays one line; for
// example it's becomes 'it\'s'.
std::string fishQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\\' || c == '\'') out += '\\';
        out += c == '\n' ? ' ' : c;
    }
    return out + "'";
}

// Builds the text of a condition command, `__tavrik_at '<path>'`, which succeeds when the walker's
// path for the typed words equals this command's path; callers quote it once more to pass it as
// the argument of `-n`.
std::string at(const CommandDoc& c) {
    return "__tavrik_at " + fishQuote(c.pathText());
}

// Emits two fish switch functions keyed by "path|word": __tavrik_child echoes the child's path for
// its name or any alias, and __tavrik_flag echoes the long name and 1 or 0 for whether the flag
// takes a value, for both --long and -short forms.
void tables(std::string& out, const std::vector<const CommandDoc*>& all) {
    out += "function __tavrik_child --argument-names path word\n    switch \"$path|$word\"\n";
    for (const CommandDoc* c : all)
        for (const auto& child : c->children) {
            std::string keys = fishQuote(c->pathText() + "|" + child.name);
            for (const auto& a : child.aliases) keys += " " + fishQuote(c->pathText() + "|" + a);
            out +=
                "        case " + keys + "\n            echo " + fishQuote(child.pathText()) + "\n";
        }
    // The fallback returns 1 with no output, so the walker's `and set path $next` keeps the
    // current path for a word that names no subcommand.
    out += "        case '*'\n            return 1\n    end\nend\n\n";

    out += "function __tavrik_flag --argument-names path flag\n    switch \"$path|$flag\"\n";
    for (const CommandDoc* c : all)
        for (const auto& f : c->flags) {
            std::string keys = fishQuote(c->pathText() + "|--" + f.name);
            if (!f.shorthand.empty()) keys += " " + fishQuote(c->pathText() + "|-" + f.shorthand);
            out += "        case " + keys + "\n            echo " + f.name + " " +
                   (f.takesValue() ? "1" : "0") + "\n";
        }
    // Returning 1 here makes the walker's `and` chains skip unknown flags, so they neither set
    // pending nor record a value.
    out += "        case '*'\n            return 1\n    end\nend\n\n";
}

// Each call of __tavrik_at or __tavrik_seen runs the walker again over the whole command line; a
// flag that takes a value marks the next word as its value, and a bare "--" ends the scan.
constexpr const char* kWalker =
    R"(# Prints the command path of the words before the cursor, then each flag
# value seen as "name=value" lines.
function __tavrik_walk
    set -l path tavrik
    set -l pending
    set -l seen
    for w in (commandline -opc)[2..-1]
        if test -n "$pending"
            set -a seen "$pending=$w"
            set pending
            continue
        end
        switch $w
            case '--'
                break
            case '--*=*'
                set -l parts (string split -m 1 = -- $w)
                set -l info (__tavrik_flag $path $parts[1] | string split ' ')
                and set -a seen "$info[1]=$parts[2]"
            case '-*'
                set -l info (__tavrik_flag $path $w | string split ' ')
                and test "$info[2]" = 1
                and set pending $info[1]
            case '*'
                set -l next (__tavrik_child $path $w)
                and set path $next
        end
    end
    echo $path
    string join \n -- $seen
end

function __tavrik_at --argument-names want
    set -l walk (__tavrik_walk)
    test "$walk[1]" = "$want"
end

# True when the flag `name` was given `value` (case-insensitively).
function __tavrik_seen --argument-names name value
    set -l walk (__tavrik_walk)
    for entry in $walk[2..-1]
        set -l parts (string split -m 1 = -- $entry)
        test "$parts[1]" = "$name"
        and test (string lower -- $parts[2]) = (string lower -- $value)
        and return 0
    end
    return 1
end

)";

// Emits every line for one command, each guarded by that command's path condition: its subcommand
// names with short descriptions, file completion for positional words, then one line per flag plus
// one per conditional value list.
void completions(std::string& out, const CommandDoc& c) {
    const std::string cond = fishQuote(at(c));
    for (const auto& child : c.children)
        out += "complete -c tavrik -n " + cond + " -a " + fishQuote(child.name) + " -d " +
               fishQuote(child.shortDesc) + "\n";
    // `-F` brings file names back for this command's positional words, past the global `complete
    // -c tavrik -f`.
    if (c.positionalFiles) out += "complete -c tavrik -n " + cond + " -F\n";
    for (const auto& f : c.flags) {
        std::string line = "complete -c tavrik -n " + cond + " -l " + f.name;
        if (!f.shorthand.empty()) line += " -s " + f.shorthand;
        // `-r` makes the flag require a value; `-F` or `-f` then decides whether file names are
        // offered for it.
        if (f.takesValue()) line += f.values.files ? " -r -F" : " -r -f";
        if (!f.values.words.empty()) {
            std::string list;
            for (const auto& w : f.values.words) list += (list.empty() ? "" : " ") + w;
            line += " -a " + fishQuote(list);
        }
        out += line + " -d " + fishQuote(f.usage) + "\n";
        // Each conditional list gets its own line whose condition also needs __tavrik_seen, so the
        // words are offered only after the other flag was given that value, compared
        // case-insensitively.
        for (const auto& cv : f.conditional) {
            std::string list;
            for (const auto& w : cv.words) list += (list.empty() ? "" : " ") + w;
            out += "complete -c tavrik -n " +
                   fishQuote(at(c) + "; and __tavrik_seen " + fishQuote(cv.otherFlag) + " " +
                             fishQuote(cv.otherValue)) +
                   " -l " + f.name + (f.shorthand.empty() ? "" : " -s " + f.shorthand) +
                   " -r -f -a " + fishQuote(list) + "\n";
        }
    }
}

}  // namespace

// The tables and the walker are written before the `complete` lines, so the functions those
// conditions call are defined as soon as the script is sourced.
std::string FishCompletion(const CommandDoc& root) {
    std::string out =
        "# fish completion for tavrik; generated at build time from the command tree.\n\n";
    auto all = Flatten(root);
    tables(out, all);
    out += kWalker;
    // Turns off file names for tavrik by default; only the `-F` lines added by completions turn
    // them back on.
    out += "complete -c tavrik -f\n";
    for (const CommandDoc* c : all) completions(out, *c);
    return out;
}

}  // namespace gendocs
