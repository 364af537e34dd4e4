/*
 * Lets tests store, look up and clear secrets in the same credential store as the binary under
 * test, by running the store's own command-line tool. Under a launcher, the Windows tool named in
 * the environment is run through that launcher; otherwise secret-tool is run against the session
 * bus whose address the test process has. Each store runs its tool inside a temporary home of its
 * own. When neither store can be reached, the factory returns no store and a reason for skipping.
 */
#include "tests/support/credential_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "tests/support/run_tavrik.h"

namespace tavrik::testing {
namespace {

// An unset variable and an empty one both give an empty string.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The Secret Service of the session bus; items carry the attributes "service"
// and "username", as the tool's own.
class SecretToolStore : public CredentialStore {
public:
    explicit SecretToolStore(std::string bus) : bus_(std::move(bus)) {}

    void Store(const std::string& service, const std::string& account,
               const std::string& secret) override {
        // The secret reaches secret-tool on its standard input.
        secretTool({"store", "--label=t"}, service, account, secret);
    }
    std::string Lookup(const std::string& service, const std::string& account) override {
        return secretTool({"lookup"}, service, account);
    }
    void Clear(const std::string& service, const std::string& account) override {
        secretTool({"clear"}, service, account);
    }
    // The tests' bus address is passed on, so the binary reaches the same Secret Service the tests
    // fill.
    std::map<std::string, std::string> ToolEnv() const override {
        return {{"DBUS_SESSION_BUS_ADDRESS", bus_}};
    }

private:
    // What secret-tool prints; a locked collection must not hang the test.
    std::string secretTool(std::vector<std::string> args, const std::string& service,
                           const std::string& account,
                           std::optional<std::string> input = std::nullopt) {
        // The service and username attribute pairs go after the verb and its flags.
        args.insert(args.end(), {"service", service, "username", account});
        RunOptions options;
        options.env = ToolEnv();
        options.stdinText = std::move(input);
        // A tool stuck on a locked collection is stopped after 10 s. Whatever it printed is
        // returned, so a lookup then gives empty or partial text.
        options.timeout = std::chrono::seconds(10);
        return RunProgram("secret-tool", args, home_, options).out;
    }

    std::string bus_;
    TempHome home_;
};

// Credential Manager of the launcher's prefix, through the Windows tool run
// by the same launcher.
class LaunchedToolStore : public CredentialStore {
public:
    explicit LaunchedToolStore(std::string tool) : tool_(std::move(tool)) {}

    void Store(const std::string& service, const std::string& account,
               const std::string& secret) override {
        RunOptions options;
        // The secret reaches the tool on its standard input.
        options.stdinText = secret;
        run("store", service, account, options);
    }
    std::string Lookup(const std::string& service, const std::string& account) override {
        return run("lookup", service, account).out;
    }
    void Clear(const std::string& service, const std::string& account) override {
        run("clear", service, account);
    }
    // The launcher already supplies its prefix, so the binary needs nothing more in its
    // environment.
    std::map<std::string, std::string> ToolEnv() const override { return {}; }

private:
    RunResult run(const std::string& verb, const std::string& service, const std::string& account,
                  const RunOptions& options = {}) {
        // The tool is called as `<verb> <service> <account>` under the same launcher as the
        // binary.
        RunResult r = RunUnderLauncher(tool_, {verb, service, account}, home_, options);
        // 1 is a lookup that found nothing.
        if (r.status != 0 && r.status != 1)
            ADD_FAILURE() << tool_ << " " << verb << ": status " << r.status << ": " << r.err;
        return r;
    }

    std::string tool_;
    TempHome home_;
};

}  // namespace

// The launcher case is checked first, so a Windows run never falls back to the session bus.
// `whyNot` is set only when no store is returned.
std::unique_ptr<CredentialStore> CredentialStoreOfTool(std::string& whyNot) {
    if (UnderLauncher()) {
        const std::string tool = env("TAVRIK_TEST_CREDENTIALS_TOOL");
        if (!tool.empty()) return std::make_unique<LaunchedToolStore>(tool);
        whyNot =
            "no TAVRIK_TEST_CREDENTIALS_TOOL: name tavrik-test-credentials.exe, built with "
            "the binary under test (see scripts/test-windows.sh)";
        return nullptr;
    }
    const std::string bus = env("DBUS_SESSION_BUS_ADDRESS");
    if (!bus.empty()) return std::make_unique<SecretToolStore>(bus);
    whyNot =
        "no D-Bus session bus: run under dbus-run-session with "
        "gnome-keyring-daemon --unlock (see scripts/test.sh)";
    return nullptr;
}

}  // namespace tavrik::testing
