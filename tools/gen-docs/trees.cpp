// The only file that knows how the program assembles its command trees; when
// that assembly changes, this is what follows it.

#include "tools/gen-docs/trees.h"

#include "cli-cmd-mm/cmd/root.h"
#include "cli-common/environments/environments.h"
#include "cli-root/cmd/config.h"
#include "cli-root/cmd/root.h"

namespace gendocs {

namespace {

std::vector<std::string> settingNames(bool settable) {
    std::vector<std::string> names;
    for (const auto& [name, setting] : tavrik::cmd::configAccess())
        if (settable ? static_cast<bool>(setting.Setter) : static_cast<bool>(setting.Getter))
            names.push_back(name);
    return names;
}

std::vector<std::string> environmentNames() {
    std::vector<std::string> names;
    for (const auto& [name, suffix] : tavrik::environments::envSuffix) names.push_back(name);
    return names;
}

cmdline::Command* child(cmdline::Command& parent, const std::string& name) {
    for (const auto& c : parent.Commands())
        if (c->Name() == name) return c.get();
    return nullptr;
}

}  // namespace

ProgramTrees BuildProgramTrees() {
    tavrik::cmd::Deps deps;
    // The path only names the configuration file in `config list`'s text;
    // "~" reads right in a man page and keeps the output independent of who
    // builds it.
    deps.config.configFilePath = "~/.tavrik";
    return {tavrik::cmd::NewRootCommand(deps), tavrik::mm::NewRootCmd(deps.matchmaking)};
}

CommandDoc ProgramTree() {
    ProgramTrees trees = BuildProgramTrees();
    cmdline::Command* entry = child(*trees.root, "matchmaking");

    Hints hints;
    hints.flags = {
        {"tavrik config get", "name", {settingNames(false), false}, {}},
        {"tavrik config set", "name", {settingNames(true), false}, {}},
        {"tavrik config set", "value", {}, {{"name", "env", environmentNames()}}},
        {"tavrik matchmaking config upload", "path", {{}, true}, {}},
        // The forms the logs command renders (its --output usage text names them).
        {"tavrik matchmaking logs", "output", {{"text", "raw", "pretty"}, false}, {}},
    };
    hints.fileArguments = {{"tavrik matchmaking function upload"}};

    std::vector<Mount> mounts;
    if (entry != nullptr) mounts.push_back({entry, trees.matchmaking.get()});
    return Describe(*trees.root, mounts, hints);
}

}  // namespace gendocs
