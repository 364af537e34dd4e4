#include "sandbox/cli/args.h"

#include <algorithm>

namespace tavrik::sandbox::cli {

namespace {

const FlagSpec* findFlag(const CommandSpec& spec, const std::string& name) {
    for (const auto& f : spec.flags)
        if (f.name == name) return &f;
    return nullptr;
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
    bool onlyWords = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (onlyWords || a.size() < 2 || a.compare(0, 2, "--") != 0) {
            if (a == "--") {
                onlyWords = true;
                continue;
            }
            out.words.push_back(a);
            continue;
        }
        if (a == "--") {
            onlyWords = true;
            continue;
        }
        std::string name = a.substr(2);
        std::optional<std::string> value;
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        if (!findFlag(spec, name)) return Error("unknown flag --" + name);
        if (!value) {
            if (i + 1 >= args.size()) return Error("flag --" + name + " needs a value");
            value = args[++i];
        }
        if (out.flags.count(name)) return Error("flag --" + name + " given twice");
        out.flags[name] = *value;
    }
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
    std::size_t width = 0;
    for (const auto& r : rows) width = std::max(width, r.first.size());
    for (const auto& [left, help] : rows)
        out += "  " + left + std::string(width - left.size() + 3, ' ') + help + "\n";
    return out;
}

Result<int> ParsePort(const std::string& text, bool allowAny) {
    const std::string range = allowAny ? "from 0 (any free port) to 65535" : "from 1 to 65535";
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return Error("invalid port '" + text + "': give a number " + range);
    int port = std::stoi(text);
    if (port < (allowAny ? 0 : 1) || port > 65535)
        return Error("invalid port '" + text + "': give a number " + range);
    return port;
}

}  // namespace tavrik::sandbox::cli
