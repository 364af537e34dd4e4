/*
 * Runs one of several command trees, chosen by version, as the action of an entry command.
 * NewCommandHelper installs Execute as that action. Execute picks a version from the resolver, or
 * else the map's first key, and looks up that tree. It then runs the tree as a complete nested run
 * with the entry's words. For the length of that run, BorrowStreams lends the entry's streams to
 * the tree.
 */
#include "cli-common/base/command.h"

namespace tavrik::base {

const Error errNoVersionFound("no versions loaded in the version map");

namespace {

// The mounted tree is not a child of the entry, so it would not inherit the
// entry's streams; for the length of the nested run it writes where the
// entry writes, unless it was given streams of its own.
class BorrowStreams {
public:
    // Both flags are recorded before any stream is set, so the destructor clears only what this
    // object set; a tree with a stream of its own keeps it.
    BorrowStreams(cmdline::Command& tree, cmdline::Command& entry)
        : tree_(tree), out_(!tree.HasOwnOut()), err_(!tree.HasOwnErr()) {
        if (out_) tree_.SetOut(&entry.OutOrStdout());
        if (err_) tree_.SetErr(&entry.ErrOrStderr());
    }
    ~BorrowStreams() {
        if (out_) tree_.SetOut(nullptr);
        if (err_) tree_.SetErr(nullptr);
    }
    BorrowStreams(const BorrowStreams&) = delete;
    BorrowStreams& operator=(const BorrowStreams&) = delete;

private:
    cmdline::Command& tree_;
    bool out_;
    bool err_;
};

}  // namespace

Result<std::string> CommandHelper::getVersion() const {
    if (VersionMap.empty()) return errNoVersionFound;
    // std::map orders its keys, so the "first" version is the smallest string: {"a", "b"} gives
    // "a", and "10" comes before "9".
    return VersionMap.begin()->first;
}

Error CommandHelper::Execute(cmdline::Command& cobraCmd, const std::vector<std::string>& args) {
    std::string version;
    if (VersionResolver) {
        version = VersionResolver(cobraCmd, args);
    } else {
        auto v = getVersion();
        if (!v) return v.error();
        version = *v;
    }
    auto it = VersionMap.find(version);
    // A key mapped to nullptr counts as missing, e.g. "cannot find command version 2 for
    // matchmaking".
    if (it == VersionMap.end() || it->second == nullptr) {
        return Error("cannot find command version " + version + " for " + cobraCmd.Name());
    }
    cmdline::Command& tree = *it->second;
    // Setting the words even when the list is empty keeps the nested run from falling back to the
    // process arguments.
    tree.SetArgs(args);
    BorrowStreams streams(tree, cobraCmd);
    // The tree root has no parent, so this is a full run of its own with hooks, help and error
    // report. Its error becomes the entry action's error, which the outer run reports again.
    return tree.Execute();
}

std::shared_ptr<CommandHelper> NewCommandHelper(std::map<std::string, cmdline::Command*> versionMap,
                                                cmdline::Command* cmd,
                                                VersionResolverFunc versionResolver,
                                                std::string defaultVersion) {
    auto helper = std::make_shared<CommandHelper>();
    helper->VersionMap = std::move(versionMap);
    helper->Command = cmd;
    helper->DefaultVersion = std::move(defaultVersion);
    helper->VersionResolver = std::move(versionResolver);
    if (cmd) {
        cmd->run = [helper](cmdline::Command& c, const std::vector<std::string>& args) {
            return helper->Execute(c, args);
        };
    }
    return helper;
}

}  // namespace tavrik::base
