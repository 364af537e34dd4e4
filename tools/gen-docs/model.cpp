/*
 * Turns a cmdline command tree into one CommandDoc value. Describe first asks each command of the
 * root and of every mounted root for its usage text, so the framework's help additions are
 * present. It then walks the tree recursively, taking flags and children from a mount's root
 * wherever a command is that mount's entry. Every hint it applies is recorded as a string key, and
 * any hint left unmatched afterwards throws. Flatten lists the finished tree depth first.
 */
#include "tools/gen-docs/model.h"

#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>

namespace gendocs {

namespace {

// Words are separated by single blanks; an empty vector gives an empty string.
std::string join(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// A help page adds the framework's --help (and the root's --version and
// `help` command) to the tree it shows; asking for every usage text makes the
// tree hold what a run would offer.
void materialise(cmdline::Command& cmd) {
    (void)cmd.UsageText();
    for (const auto& c : cmd.Commands()) materialise(*c);
}

// Bool maps to an empty type, which is what makes FlagDoc::takesValue false.
std::string valueType(cmdline::FlagType type) {
    switch (type) {
        case cmdline::FlagType::String:
            return "string";
        case cmdline::FlagType::Int:
            return "int";
        case cmdline::FlagType::Bool:
            return "";
    }
    return "";
}

class Describer {
public:
    Describer(const std::vector<Mount>& mounts, const Hints& hints)
        : mounts_(mounts), hints_(hints) {}

    CommandDoc describe(cmdline::Command& cmd, const std::vector<std::string>& parentPath) {
        // If more than one mount names this command as its entry, the last one wins.
        cmdline::Command* body = &cmd;
        for (const auto& m : mounts_)
            if (m.entry == &cmd) body = m.root;

        CommandDoc doc;
        doc.name = cmd.Name();
        doc.aliases = cmd.aliases;
        doc.path = parentPath;
        doc.path.push_back(doc.name);
        doc.shortDesc = cmd.shortDesc;
        doc.longDesc = cmd.longDesc;
        doc.example = cmd.example;
        // A mount entry is never runnable, even when it has a run, because its flags and children
        // come from the mounted tree.
        doc.runnable = static_cast<bool>(cmd.run) && body == &cmd;
        const std::string path = join(doc.path);

        for (const auto& f : body->Flags().all())
            if (!f->hidden) doc.flags.push_back(describeFlag(*f, path));
        std::sort(doc.flags.begin(), doc.flags.end(),
                  [](const FlagDoc& a, const FlagDoc& b) { return a.name < b.name; });

        // `help` is kept even when IsAvailableCommand rejects it, so pages and completions still
        // list it.
        for (const auto& c : body->Commands())
            if (c->IsAvailableCommand() || c->Name() == "help")
                doc.children.push_back(describe(*c, doc.path));
        std::sort(doc.children.begin(), doc.children.end(),
                  [](const CommandDoc& a, const CommandDoc& b) { return a.name < b.name; });

        // Hints are matched against canonical names only, so a path written with an alias never
        // matches.
        for (const auto& h : hints_.fileArguments)
            if (h.commandPath == path) {
                doc.positionalFiles = true;
                used_.insert("args " + path);
            }

        // The use line as the help page builds it, but from the program's root.
        std::string use = cmd.use;
        if (!doc.flags.empty() && use.find("[flags]") == std::string::npos) use += " [flags]";
        doc.useLine = join(parentPath);
        doc.useLine += (doc.useLine.empty() ? "" : " ") + use;
        return doc;
    }

    // A hint that matches nothing means the tree changed under it.
    void checkAllHintsUsed() const {
        // Keys take the form "flag <path> --<name>", the same form describeFlag inserts.
        for (const auto& h : hints_.flags)
            if (!used_.count("flag " + h.commandPath + " --" + h.flag))
                throw std::runtime_error("no flag --" + h.flag + " on '" + h.commandPath + "'");
        for (const auto& h : hints_.fileArguments)
            if (!used_.count("args " + h.commandPath))
                throw std::runtime_error("no command '" + h.commandPath + "'");
    }

private:
    FlagDoc describeFlag(const cmdline::Flag& f, const std::string& path) {
        FlagDoc doc;
        doc.name = f.name;
        doc.shorthand = f.shorthand;
        doc.usage = f.usage;
        doc.valueType = valueType(f.type);
        doc.defaultText = f.defaultText;
        doc.required = f.required;
        // If several hints name the same flag, the last one's values and conditions are kept.
        for (const auto& h : hints_.flags) {
            if (h.commandPath != path || h.flag != f.name) continue;
            doc.values = h.values;
            doc.conditional = h.conditional;
            used_.insert("flag " + path + " --" + f.name);
        }
        return doc;
    }

    const std::vector<Mount>& mounts_;
    const Hints& hints_;
    std::set<std::string> used_;
};

}  // namespace

std::string CommandDoc::pathText() const {
    return join(path);
}

CommandDoc Describe(cmdline::Command& root, const std::vector<Mount>& mounts, const Hints& hints) {
    materialise(root);
    for (const auto& m : mounts) materialise(*m.root);
    Describer d(mounts, hints);
    // The root's parent path is empty, so its path holds only its own name.
    CommandDoc doc = d.describe(root, {});
    d.checkAllHintsUsed();
    return doc;
}

std::vector<const CommandDoc*> Flatten(const CommandDoc& root) {
    std::vector<const CommandDoc*> out;
    // The lambda is held in a std::function so it can call itself. The returned pointers point
    // into `root` and stay valid only while `root` lives.
    std::function<void(const CommandDoc&)> walk = [&](const CommandDoc& c) {
        out.push_back(&c);
        for (const auto& child : c.children) walk(child);
    };
    walk(root);
    return out;
}

}  // namespace gendocs
