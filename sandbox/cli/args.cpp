/*
 * Parse looks for --help or -h first and returns before reading any flag, so help wins over every
 * other problem. Otherwise it binds one string per spec flag, reads with long-only, once-only
 * rules, turns a reported problem into a message through wording, drops every "--" word, copies
 * only the flags that were given, and checks the word count. HelpText builds the usage line and a
 * flag table aligned on its widest entry.
 */
#include "sandbox/cli/args.h"

#include <algorithm>

#include "cli-common/cmdline/read_flags.h"

namespace tavrik::sandbox::cli {

namespace {

std::string wording(const cmdline::FlagProblem& p) {
    using Kind = cmdline::FlagProblem::Kind;
    switch (p.kind) {
        case Kind::NeedsValue:
            return "flag --" + p.name + " needs a value";
        case Kind::Repeated:
            return "flag --" + p.name + " given twice";
        // Any other kind of problem is reported as an unknown flag.
        default:
            return "unknown flag --" + p.name;
    }
}

}  // namespace

Result<ParsedArgs> Parse(const CommandSpec& spec, const std::vector<std::string>& args) {
    ParsedArgs out;
    if (std::find_if(args.begin(), args.end(), [](const std::string& a) {
            return a == "--help" || a == "-h";
        }) != args.end()) {
        out.help = true;
        return out;
    }
    cmdline::FlagSet flags;
    // Sized once before binding: each flag holds a pointer into this vector, so it must not grow
    // afterwards.
    std::vector<std::string> values(spec.flags.size());
    for (std::size_t i = 0; i < spec.flags.size(); ++i)
        flags.String(&values[i], spec.flags[i].name, "", "", spec.flags[i].help);
    if (auto problem = cmdline::ReadFlags(flags, args, out.words, {.longOnly = true, .once = true}))
        return Error(wording(*problem));
    // A "--" is never a word, not even after the first.
    std::erase(out.words, "--");
    for (std::size_t i = 0; i < spec.flags.size(); ++i)
        if (flags.Changed(spec.flags[i].name)) out.flags[spec.flags[i].name] = values[i];
    if (out.words.size() < spec.minWords)
        return Error("missing " + spec.words.substr(0, spec.words.find(' ')) +
                     " (usage: tavrik-sandbox " + spec.path + " " + spec.words + ")");
    if (out.words.size() > spec.maxWords)
        return Error("unexpected argument '" + out.words[spec.maxWords] + "'");
    return out;
}

std::string HelpText(const CommandSpec& spec) {
    std::string out = spec.summary + "\n\nUsage:\n  tavrik-sandbox " + spec.path;
    if (!spec.words.empty()) out += " " + spec.words;
    if (!spec.flags.empty()) out += " [flags]";
    out += "\n";
    if (!spec.details.empty()) out += "\n" + spec.details + "\n";
    out += "\nFlags:\n";
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& f : spec.flags)
        rows.emplace_back("--" + f.name + (f.valueName.empty() ? "" : " " + f.valueName), f.help);
    rows.emplace_back("-h, --help", "help for " + spec.path);
    // Each row is padded to the widest left column plus three spaces: with "--dir DIR" (9) and
    // "-h, --help" (10) the width is 10, and "--dir DIR" gets four spaces before its help.
    std::size_t width = 0;
    for (const auto& r : rows) width = std::max(width, r.first.size());
    for (const auto& [left, help] : rows)
        out += "  " + left + std::string(width - left.size() + 3, ' ') + help + "\n";
    return out;
}

Result<int> ParsePort(const std::string& text, bool allowAny) {
    const std::string range = allowAny ? "from 0 (any free port) to 65535" : "from 1 to 65535";
    // The digit and length checks come before std::stoi, so "-1" and "80x" are refused without
    // converting, and the value always fits an int.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return Error("invalid port '" + text + "': give a number " + range);
    int port = std::stoi(text);
    if (port < (allowAny ? 0 : 1) || port > 65535)
        return Error("invalid port '" + text + "': give a number " + range);
    return port;
}

}  // namespace tavrik::sandbox::cli
