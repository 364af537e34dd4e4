// The command-line parser over the program's real command tree, with every
// action replaced by one that does nothing and no start-up hook registered:
// nothing reaches the network, the configuration or the home directory.  The
// input is the argument list, words separated by NUL bytes.

#include <cstdlib>
#include <memory>

#include "cli-common/cmdline/command.h"
#include "cli-common/config/config.h"
#include "cli-common/platform/context.h"
#include "cli-root/cmd/root.h"
#include "fuzz/fuzz_util.h"

using namespace tavrik;

namespace {

void disarm(cmdline::Command& cmd) {
    // The replaced action is kept, unused: it owns the options its flags
    // write to.
    if (cmd.run)
        cmd.run = [kept = std::move(cmd.run)](cmdline::Command&, const std::vector<std::string>&) {
            return Error();
        };
    for (const auto& child : cmd.Commands()) disarm(*child);
}

fuzz::NullStream& sink() {
    static fuzz::NullStream s;
    return s;
}

// Built once: flags are reset at the start of every run.
cmdline::Command* tree = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // An empty platform and a configuration that must never be asked for:
    // a disarmed tree reaches neither.
    cmd::Deps deps{
        .config = {.configFilePath = "/nonexistent/.tavrik/config.yaml",
                   .userConfig = []() -> config::UserConfig& {
                       FUZZ_CHECK(!"an action asked for the configuration");
                       std::abort();
                   }},
        .matchmaking = {.platform = std::make_shared<const platform::Context>()},
    };
    static std::unique_ptr<cmdline::Command> root = cmd::NewRootCommand(deps);
    root->SetOut(&sink());
    root->SetErr(&sink());
    // The first run adds the framework's help command; disarm after it.
    root->SetArgs({"--version"});
    (void)root->Execute();
    disarm(*root);
    tree = root.get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args;
    const std::string_view in = fuzz::asText(data, size);
    size_t start = 0;
    while (start <= in.size() && args.size() < 64) {
        size_t end = in.find('\0', start);
        if (end == std::string_view::npos) end = in.size();
        args.emplace_back(in.substr(start, end - start));
        start = end + 1;
    }
    if (size == 0) args.clear();
    tree->SetArgs(std::move(args));
    (void)tree->Execute();
    return 0;
}
