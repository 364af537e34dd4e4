#include "tests/support/credential_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/run_tavrik.h"

namespace tavrik::testing {
namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string shellQuoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The Secret Service of the session bus; items carry the attributes "service"
// and "username", as the tool's own.
class SecretToolStore : public CredentialStore {
public:
    explicit SecretToolStore(std::string bus) : bus_(std::move(bus)) {}

    void Store(const std::string& service, const std::string& account,
               const std::string& secret) override {
        secretTool("store --label=t" + attributes(service, account), secret);
    }
    std::string Lookup(const std::string& service, const std::string& account) override {
        return secretTool("lookup" + attributes(service, account));
    }
    void Clear(const std::string& service, const std::string& account) override {
        secretTool("clear" + attributes(service, account));
    }
    std::map<std::string, std::string> ToolEnv() const override {
        return {{"DBUS_SESSION_BUS_ADDRESS", bus_}};
    }

private:
    static std::string attributes(const std::string& service, const std::string& account) {
        return " service " + shellQuoted(service) + " username " + shellQuoted(account);
    }
    // What secret-tool prints; a locked collection must not hang the test.
    static std::string secretTool(const std::string& args, const std::string& input = "") {
        std::string cmd = "timeout 10 secret-tool " + args + " 2>/dev/null";
        if (!input.empty()) cmd = "printf %s " + shellQuoted(input) + " | " + cmd;
        FILE* p = popen(cmd.c_str(), "r");
        if (p == nullptr) return "";
        std::string out;
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
        return out;
    }

    std::string bus_;
};

// Credential Manager of the launcher's prefix, through the Windows tool run
// by the same launcher.
class LaunchedToolStore : public CredentialStore {
public:
    explicit LaunchedToolStore(std::string tool) : tool_(std::move(tool)) {}

    void Store(const std::string& service, const std::string& account,
               const std::string& secret) override {
        RunOptions options;
        options.stdinText = secret;
        run("store", service, account, options);
    }
    std::string Lookup(const std::string& service, const std::string& account) override {
        return run("lookup", service, account).out;
    }
    void Clear(const std::string& service, const std::string& account) override {
        run("clear", service, account);
    }
    std::map<std::string, std::string> ToolEnv() const override { return {}; }

private:
    RunResult run(const std::string& verb, const std::string& service, const std::string& account,
                  const RunOptions& options = {}) {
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

std::unique_ptr<CredentialStore> CredentialStoreOfTool(std::string& whyNot) {
    if (!env("TAVRIK_TEST_LAUNCHER").empty()) {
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
