#include "cli-root/cmd/root.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrik::cmd {
namespace {

cmdline::Command* child(cmdline::Command& parent, const std::string& name) {
    for (const auto& c : parent.Commands())
        if (c->Name() == name) return c.get();
    return nullptr;
}

// A build-time tool links the trees and walks them, so building uses nothing
// but what it is given: the dependencies here are empty and would throw if
// building called them, and the configuration file named on the `config
// list` page is the one passed in, whatever the home directory.
TEST(ProgramTree, IsBuiltFromWhatItIsGiven) {
    Deps deps;
    deps.config.configFilePath = "/elsewhere/.tavrik";
    auto root = NewRootCommand(deps);
    ASSERT_NE(child(*root, "matchmaking"), nullptr);
    cmdline::Command* config = child(*root, "config");
    ASSERT_NE(config, nullptr);
    cmdline::Command* list = child(*config, "list");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->longDesc,
              "Lists all the values currently stored in the configuration file stored at "
              "/elsewhere/.tavrik");

    // The mounted tree is walked on its own.
    auto tree = mm::NewRootCmd({});
    EXPECT_EQ(tree->CommandPath(), "matchmaking");
    EXPECT_NE(child(*tree, "logs"), nullptr);
}

}  // namespace
}  // namespace tavrik::cmd
