// Entry point and composition root: reads the settings, opens the
// configuration store and builds the platform, runs the root command once,
// then the end-of-run sequence that saves the configuration and chooses the
// exit status.

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli-common/config/store.h"
#ifdef _WIN32
#include "cli-common/fs/windows/win32.h"
#endif
#include "cli-common/platform/context.h"
#include "cli-common/platform/environment.h"
#include "cli-common/platform/log.h"
#include "cli-common/settings/settings.h"
#include "cli-root/cmd/root.h"

namespace {

// Saves what the run changed (loading the configuration now if no command
// did) and reports.
int endOfRun(tavrik::config::Store& store, int status, std::optional<std::string> unexpected) {
    try {
        if (store.Get()) {
            if (auto err = store.Save()) {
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

void sayWaiting() {
    std::cerr << "Waiting for another tavrik process to finish signing in...\n" << std::flush;
}

int run(const std::vector<std::string>& args) {
    namespace t = tavrik;
    std::ios::sync_with_stdio(true);
    auto settings = std::make_shared<const t::settings::Settings>(
        t::settings::Read(*t::platform::NewSystemEnvironment()));
    t::cmd::Init(*settings);  // ends the run when there is no home directory
    std::shared_ptr<t::config::Store> store =
        t::config::NewFileStore(settings->configFile, sayWaiting);

    int status = 0;
    std::optional<std::string> unexpected;
    try {
        auto platform = t::platform::NewSystemContext(settings->Transport(), settings->browser);
        auto root = t::cmd::NewRootCommand(t::cmd::SystemDeps(platform, settings, store));
        root->SetArgs(args);
        if (root->Execute()) status = 1;
    } catch (const std::exception& e) {
        unexpected = e.what();
    } catch (...) {
        unexpected = "unknown failure";
    }
    return endOfRun(*store, status, std::move(unexpected));
}

}  // namespace

#ifdef _WIN32

namespace {

// The console speaks UTF-8 for the run and what it spoke before afterwards;
// the standard streams carry bytes as they are, so that every text is the
// same as elsewhere (no CR added before each LF).
class ConsoleForRun {
public:
    ConsoleForRun() : input_(::GetConsoleCP()), output_(::GetConsoleOutputCP()) {
        ::SetConsoleCP(CP_UTF8);
        ::SetConsoleOutputCP(CP_UTF8);
        ::_setmode(::_fileno(stdin), _O_BINARY);
        ::_setmode(::_fileno(stdout), _O_BINARY);
        ::_setmode(::_fileno(stderr), _O_BINARY);
    }
    ~ConsoleForRun() {
        if (input_ != 0) ::SetConsoleCP(input_);
        if (output_ != 0) ::SetConsoleOutputCP(output_);
    }
    ConsoleForRun(const ConsoleForRun&) = delete;
    ConsoleForRun& operator=(const ConsoleForRun&) = delete;

private:
    UINT input_;
    UINT output_;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    ConsoleForRun console;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(tavrik::fs::win::Narrow(argv[i]));
    return run(args);
}

#else

int main(int argc, char** argv) {
    return run(std::vector<std::string>(argv + 1, argv + argc));
}

#endif
