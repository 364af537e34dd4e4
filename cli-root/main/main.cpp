// Entry point: one run of the root command, then the end-of-run sequence that
// saves the configuration and chooses the exit status.

#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli-common/config/config.h"
#include "cli-common/platform/context.h"
#include "cli-common/platform/log.h"
#include "cli-root/cmd/root.h"

namespace {

// Saves the configuration (loading it now if no command did) and reports.
int endOfRun(int status, std::optional<std::string> unexpected) {
    try {
        if (auto* cfg = tavrik::config::Config()) {
            if (auto err = cfg->Save()) {
                std::cout << "\nAn error occurred when saving configuration: " << err.message()
                          << "\n";
                status = 1;
            }
        }
    } catch (const std::exception& e) {
        if (!unexpected) unexpected = e.what();
    }
    if (unexpected) {
        std::cout << "\nThe application quit unexpectedly: " << *unexpected << "\n";
        status = 1;
    }
    std::cout.flush();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(true);
    int status = 0;
    std::optional<std::string> unexpected;
    try {
        tavrik::cmd::Init();
        auto root = tavrik::cmd::NewRootCommand(
            tavrik::cmd::SystemDeps(tavrik::platform::NewSystemContext()));
        root->SetArgs(std::vector<std::string>(argv + 1, argv + argc));
        if (root->Execute()) status = 1;
    } catch (const std::exception& e) {
        unexpected = e.what();
    } catch (...) {
        unexpected = "unknown failure";
    }
    return endOfRun(status, std::move(unexpected));
}
