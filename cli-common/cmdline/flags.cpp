/*
 * Registers typed flags in a FlagSet and reads command-line words against them. Each Flag holds a
 * set closure and a reset closure bound to the caller's variable, so parsing never needs to know
 * the flag's type. ReadFlags walks the words and hands each flag word to readLongFlag or
 * readShortFlags. Both call setFlag, which stores the value and marks the flag changed. FlagUsages
 * builds the aligned help lines from the same Flag records.
 */
#include <algorithm>
#include <cstddef>

#include "cli-common/cmdline/command.h"
#include "cli-common/cmdline/internal.h"
#include "cli-common/cmdline/read_flags.h"
#include "cli-common/text/number.h"
#include "cli-common/text/quote.h"

namespace cmdline {

using tavrik::text::ParseBool;
using tavrik::text::ParseInt;
using tavrik::text::Quote;
using tavrik::text::QuoteRune;
using tavrik::text::RuneLength;

Flag& FlagSet::add(Flag f) {
    // Each Flag sits behind a unique_ptr, so the reference returned here stays valid when later
    // push_backs reallocate the vector.
    flags_.push_back(std::make_unique<Flag>(std::move(f)));
    return *flags_.back();
}

// The default is written into the target at once, so an unset flag still leaves it holding the
// default. The closures capture the raw pointer, so the target must outlive any later set or
// reset.
Flag& FlagSet::String(std::string* target, const std::string& name, const std::string& shorthand,
                      const std::string& defaultValue, const std::string& usage) {
    *target = defaultValue;
    Flag f;
    f.name = name;
    f.shorthand = shorthand;
    f.usage = usage;
    f.type = FlagType::String;
    f.defaultText = defaultValue;
    f.set = [target](const std::string& v) {
        *target = v;
        return Error();
    };
    f.reset = [target, defaultValue] { *target = defaultValue; };
    return add(std::move(f));
}

Flag& FlagSet::Int(std::int64_t* target, const std::string& name, const std::string& shorthand,
                   std::int64_t defaultValue, const std::string& usage) {
    *target = defaultValue;
    Flag f;
    f.name = name;
    f.shorthand = shorthand;
    f.usage = usage;
    f.type = FlagType::Int;
    f.defaultText = std::to_string(defaultValue);
    // If ParseInt fails, the target keeps its previous value and the parse error is returned.
    f.set = [target](const std::string& v) {
        auto r = ParseInt(v);
        if (!r) return r.error();
        *target = *r;
        return Error();
    };
    f.reset = [target, defaultValue] { *target = defaultValue; };
    return add(std::move(f));
}

Flag& FlagSet::Bool(bool* target, const std::string& name, const std::string& shorthand,
                    bool defaultValue, const std::string& usage) {
    *target = defaultValue;
    Flag f;
    f.name = name;
    f.shorthand = shorthand;
    f.usage = usage;
    f.type = FlagType::Bool;
    f.defaultText = defaultValue ? "true" : "false";
    // A non-empty noOptValue lets the flag stand without a value, so "-v" sets true. A false value
    // needs the "=" form, as in "--v=false".
    f.noOptValue = "true";
    f.set = [target](const std::string& v) {
        auto r = ParseBool(v);
        if (!r) return r.error();
        *target = *r;
        return Error();
    };
    f.reset = [target, defaultValue] { *target = defaultValue; };
    return add(std::move(f));
}

// Marks the first flag with this long name; returns false and changes nothing when there is none.
bool FlagSet::MarkRequired(const std::string& name) {
    Flag* f = Lookup(name);
    if (!f) return false;
    f->required = true;
    return true;
}

Error FlagSet::MarkFlagRequired(const std::string& name) {
    if (!MarkRequired(name)) return Error("no such flag -" + name);
    return {};
}

// A linear scan over registration order, so with duplicate names the earliest flag wins.
Flag* FlagSet::Lookup(const std::string& name) {
    for (auto& f : flags_)
        if (f->name == name) return f.get();
    return nullptr;
}

const Flag* FlagSet::Lookup(const std::string& name) const {
    for (auto& f : flags_)
        if (f->name == name) return f.get();
    return nullptr;
}

Flag* FlagSet::LookupShort(const std::string& shorthand) {
    // An empty shorthand is refused up front; otherwise it would match every flag registered
    // without a shorthand.
    if (shorthand.empty()) return nullptr;
    for (auto& f : flags_)
        if (f->shorthand == shorthand) return f.get();
    return nullptr;
}

// An unknown name reads as not changed rather than as an error.
bool FlagSet::Changed(const std::string& name) const {
    const Flag* f = Lookup(name);
    return f && f->changed;
}

namespace internal {
namespace {

// Gives "-v, --verbose" when there is a shorthand and "--verbose" when there is not.
std::string displayName(const Flag& f) {
    if (f.shorthand.empty()) return "--" + f.name;
    return "-" + f.shorthand + ", --" + f.name;
}

}  // namespace

// changed is set only after the value is accepted, so a rejected value leaves the flag unchanged.
Error setFlag(Flag& f, const std::string& value) {
    if (Error e = f.set(value)) {
        return wrap("invalid argument " + Quote(value) + " for " + Quote(displayName(f)) + " flag",
                    e);
    }
    f.changed = true;
    return {};
}

namespace {

// Decides whether the help line shows a default. An int defaulting to 5 gets " (default 5)", while
// one defaulting to 0 gets nothing.
bool isDefaultZero(const Flag& f) {
    switch (f.type) {
        case FlagType::Bool:
            return f.defaultText == "false";
        case FlagType::Int:
            return f.defaultText == "0";
        case FlagType::String:
            return f.defaultText.empty();
    }
    return true;
}

const char* typeName(FlagType t) {
    switch (t) {
        case FlagType::String:
            return "string";
        case FlagType::Int:
            return "int";
        case FlagType::Bool:
            // Booleans get no type word, since they need no value on the command line.
            return "";
    }
    return "";
}

}  // namespace

Error ParseFlags(FlagSet& flags, const std::vector<std::string>& args,
                 std::vector<std::string>& positional) {
    // Empty braces select ParseRules with longOnly and once both false.
    auto problem = ReadFlags(flags, args, positional, {});
    return problem ? problem->error : Error();
}

std::string FlagUsages(const FlagSet& flags) {
    std::vector<const Flag*> sorted;
    for (auto& f : flags.all())
        if (!f->hidden) sorted.push_back(f.get());
    // stable_sort keeps registration order among flags that share a long name.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Flag* a, const Flag* b) { return a->name < b->name; });

    std::vector<std::pair<std::string, std::string>> lines;  // flag part, usage part
    std::size_t width = 0;
    for (const Flag* f : sorted) {
        // Six leading blanks match the width of "  -v, " for a one-byte shorthand, so every "--"
        // lines up.
        std::string left =
            f->shorthand.empty() ? "      --" + f->name : "  -" + f->shorthand + ", --" + f->name;
        std::string type = typeName(f->type);
        if (!type.empty()) left += " " + type;
        width = std::max(width, left.size());
        std::string usage = f->usage;
        if (!isDefaultZero(*f)) {
            usage += f->type == FlagType::String ? " (default " + Quote(f->defaultText) + ")"
                                                 : " (default " + f->defaultText + ")";
        }
        lines.emplace_back(std::move(left), std::move(usage));
    }

    // The usage column starts three blanks after the longest flag part; the
    // continuation lines of a multi-line usage text start in that column too.
    const std::string indent(width + 3, ' ');
    std::string out;
    for (auto& [left, usage] : lines) {
        out += left;
        // Pads each flag part to the column. With width 20 and a 14-byte flag part, 9 blanks
        // follow it.
        out.append(width - left.size() + 3, ' ');
        for (char c : usage) {
            out += c;
            // A usage text that ends in '\n' leaves a line of indent blanks before the closing
            // line break.
            if (c == '\n') out += indent;
        }
        out += '\n';
    }
    return out;
}

bool LongTakesNoValue(FlagSet& flags, const std::string& name) {
    Flag* f = flags.Lookup(name);
    // A flag takes no value exactly when its noOptValue is non-empty.
    return f && !f->noOptValue.empty();
}

bool ShortTakesNoValue(FlagSet& flags, const std::string& letter) {
    Flag* f = flags.LookupShort(letter);
    return f && !f->noOptValue.empty();
}

// Strips only the six ASCII whitespace bytes, leaving other trailing bytes in place.
std::string TrimRightSpace(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' ||
                          s.back() == '\r' || s.back() == '\v' || s.back() == '\f'))
        s.pop_back();
    return s;
}

}  // namespace internal

namespace {

using Kind = FlagProblem::Kind;

FlagProblem problem(Kind kind, std::string name, std::string message) {
    return {kind, std::move(name), Error(std::move(message))};
}

// A word of one or more short flags.  The first that takes a value consumes
// the rest of the word (or the next word).
std::optional<FlagProblem> readShortFlags(FlagSet& flags, const std::string& s,
                                          const std::vector<std::string>& args, std::size_t& i) {
    // Example "-vn5" with a bool v and an int n: v takes "true" and leaves "n5", then n takes the
    // remainder "5". With "-n=5", the value is "5". The "=" case and the remainder case both leave
    // rest empty, which ends the loop.
    std::string shorthands = s.substr(1);
    while (!shorthands.empty()) {
        // Taking a whole UTF-8 sequence lets a multi-byte letter be a shorthand.
        std::size_t len = RuneLength(shorthands);
        std::string letter = shorthands.substr(0, len);
        Flag* f = flags.LookupShort(letter);
        if (!f) {
            return problem(Kind::Unknown, letter,
                           "unknown shorthand flag: " + QuoteRune(letter) + " in -" + shorthands);
        }
        std::string value;
        std::string rest;
        if (shorthands.size() > len && shorthands[len] == '=') {
            value = shorthands.substr(len + 1);
        } else if (!f->noOptValue.empty()) {
            value = f->noOptValue;
            rest = shorthands.substr(len);
        } else if (shorthands.size() > len) {
            value = shorthands.substr(len);
        } else if (i < args.size()) {
            // i is shared with ReadFlags, so the consumed next word is not read again as a flag or
            // as a positional word.
            value = args[i++];
        } else {
            return problem(Kind::NeedsValue, letter,
                           "flag needs an argument: " + QuoteRune(letter) + " in -" + shorthands);
        }
        if (Error e = internal::setFlag(*f, value)) return FlagProblem{Kind::Invalid, letter, e};
        shorthands = rest;
    }
    return std::nullopt;
}

// A word "--name" or "--name=value"; a value-taking flag without "=" takes
// the next word.
std::optional<FlagProblem> readLongFlag(FlagSet& flags, const std::string& s,
                                        const std::vector<std::string>& args, std::size_t& i,
                                        const ParseRules& rules) {
    std::string name = s.substr(2);
    std::optional<std::string> value;
    // The split is at the first '=', so "--a=b=c" gives name "a" and value "b=c".
    if (std::size_t eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
    }
    // "--=x" gives an empty name and "---x" a name starting with '-'; both are bad syntax.
    if (name.empty() || name[0] == '-')
        return problem(Kind::BadSyntax, name, "bad flag syntax: " + s);
    Flag* f = flags.Lookup(name);
    if (!f) return problem(Kind::Unknown, name, "unknown flag: --" + name);
    if (!value) {
        if (!f->noOptValue.empty()) {
            value = f->noOptValue;
        } else if (i < args.size()) {
            value = args[i++];
        } else {
            return problem(Kind::NeedsValue, name, "flag needs an argument: " + s);
        }
    }
    // The repeat check comes after the value is taken, so a refused repeat still reports Repeated
    // rather than NeedsValue.
    if (rules.once && f->changed)
        return problem(Kind::Repeated, name, "flag given twice: --" + name);
    if (Error e = internal::setFlag(*f, *value)) return FlagProblem{Kind::Invalid, name, e};
    return std::nullopt;
}

}  // namespace

std::optional<FlagProblem> ReadFlags(FlagSet& flags, const std::vector<std::string>& args,
                                     std::vector<std::string>& positional, ParseRules rules) {
    std::size_t i = 0;
    while (i < args.size()) {
        const std::string& s = args[i++];
        // A lone "-" and words not starting with '-' are positional. Under longOnly, single-dash
        // words such as "-x" are positional too.
        if (s.size() < 2 || s[0] != '-' || (rules.longOnly && s[1] != '-')) {
            positional.push_back(s);
            continue;
        }
        if (s == "--") {
            // Every word after "--" becomes positional, even one that looks like a flag.
            positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i),
                              args.end());
            return std::nullopt;
        }
        auto problem = s[1] == '-' ? readLongFlag(flags, s, args, i, rules)
                                   : readShortFlags(flags, s, args, i);
        // Parsing stops at the first problem. Flags set before it keep their values, and
        // positional words already collected stay in the output.
        if (problem) return problem;
    }
    return std::nullopt;
}

}  // namespace cmdline
