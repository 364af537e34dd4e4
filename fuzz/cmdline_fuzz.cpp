// The command-line parser over the program's real command tree, with every
// action replaced by one that does nothing and no start-up hook registered:
// nothing reaches the network, the configuration or the home directory.  The
// input is the argument list, words separated by NUL bytes.

#include <cstdlib>
#include <filesystem>

#include "cli-common/cmdline/command.h"
#include "cli-root/cmd/root.h"
#include "fuzz/fuzz_util.h"

using namespace tavrik;

namespace {

void disarm(cmdline::Command& cmd) {
    if (cmd.run)
        cmd.run = [](cmdline::Command&, const std::vector<std::string>&) { return Error(); };
    for (const auto& child : cmd.Commands()) disarm(*child);
}

fuzz::NullStream& sink() {
    static fuzz::NullStream s;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The tree resolves the configuration file's path as it is built.
    static const std::string home =
        (std::filesystem::temp_directory_path() / "tavrik-fuzz-home").string();
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    cmd::Init();
    cmdline::ResetInitializers();
    cmdline::Command& root = cmd::RootCommand();
    root.SetOut(&sink());
    root.SetErr(&sink());
    // The first run adds the framework's help command; disarm after it.
    root.SetArgs({"--version"});
    (void)root.Execute();
    disarm(root);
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
    (void)cmd::Execute(std::move(args));
    return 0;
}
