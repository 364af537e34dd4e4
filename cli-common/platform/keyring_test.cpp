// The credential store on the real Secret Service (run the suite under
// dbus-run-session with gnome-keyring unlocked, as scripts/test.sh does), and
// the credential operations of the record on top of it.

#include "cli-common/platform/keyring.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "cli-common/auth/corvane/credentials.h"
#include "cli-common/platform/context.h"

namespace tavrik::platform {
namespace {

using namespace std::chrono_literals;

// A locked collection can leave a client waiting for a prompt: no call in
// these tests may wait longer than this.
constexpr auto kTimeout = 10s;

std::string uniqueService() {
    static int n = 0;
    return "tavrik-test-" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

// Output of a shell-free command line, or nothing when it could not run.
std::optional<std::string> capture(const std::string& command) {
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) return std::nullopt;
    std::string out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (pclose(p) != 0) return std::nullopt;
    return out;
}

class SecretService : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (bus == nullptr || *bus == '\0')
            GTEST_SKIP() << "no D-Bus session bus: run under dbus-run-session with "
                            "gnome-keyring-daemon --unlock (see scripts/test.sh)";
        keyring = NewSystemKeyring(kTimeout);
    }

    std::string service = uniqueService();
    std::shared_ptr<Keyring> keyring;
};

TEST_F(SecretService, SetGetReplaceDelete) {
    auto missing = keyring->Get(service, "alice");
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().Is(ErrSecretNotFound));
    EXPECT_EQ(missing.error().message(), "secret not found in keyring");

    ASSERT_FALSE(keyring->Set(service, "alice", "first"));
    ASSERT_FALSE(keyring->Set(service, "bob", "bobs"));
    ASSERT_FALSE(keyring->Set(service, "alice", "  second \n"));  // replaces
    EXPECT_EQ(*keyring->Get(service, "alice"), "second");         // trimmed on the way out
    EXPECT_EQ(*keyring->Get(service, "bob"), "bobs");
    EXPECT_FALSE(keyring->Get(service + "-other", "alice").ok());

    ASSERT_FALSE(keyring->Delete(service, "alice"));
    EXPECT_TRUE(keyring->Get(service, "alice").error().Is(ErrSecretNotFound));
    EXPECT_TRUE(keyring->Delete(service, "alice").Is(ErrSecretNotFound));
    EXPECT_EQ(*keyring->Get(service, "bob"), "bobs");
    EXPECT_FALSE(keyring->Delete(service, "bob"));
}

TEST_F(SecretService, ItemsAreSharedWithSecretTool) {
    if (!capture("command -v secret-tool")) GTEST_SKIP() << "secret-tool is not installed";
    ASSERT_FALSE(keyring->Set(service, "carol", "p<&>w"));
    EXPECT_EQ(capture("timeout 10 secret-tool lookup service " + service + " username carol"),
              "p<&>w");
    ASSERT_TRUE(capture("printf %s from-tool | timeout 10 secret-tool store --label=t service " +
                        service + " username dave"));
    EXPECT_EQ(*keyring->Get(service, "dave"), "from-tool");
    EXPECT_FALSE(keyring->Delete(service, "carol"));
    EXPECT_FALSE(keyring->Delete(service, "dave"));
}

TEST(SecretServiceUnreachable, FailsAtOnceWithAClearMessage) {
    std::optional<std::string> bus, runtime;
    if (const char* v = std::getenv("DBUS_SESSION_BUS_ADDRESS")) bus = v;
    if (const char* v = std::getenv("XDG_RUNTIME_DIR")) runtime = v;
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
    auto started = std::chrono::steady_clock::now();
    auto got = NewSystemKeyring(kTimeout)->Get("tavrik-corvane-auth", "alice");
    auto elapsed = std::chrono::steady_clock::now() - started;
    if (bus) setenv("DBUS_SESSION_BUS_ADDRESS", bus->c_str(), 1);
    if (runtime)
        setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    ASSERT_FALSE(got.ok());
    EXPECT_FALSE(got.error().Is(ErrSecretNotFound));
    EXPECT_NE(got.error().message().find("Secret Service"), std::string::npos)
        << got.error().message();
    EXPECT_LT(elapsed, 2s);
}

// ---- the record's password operations ----

class CredentialStore : public SecretService {
protected:
    void SetUp() override {
        SecretService::SetUp();
        if (IsSkipped()) return;
        // The real store and terminal, as the program has them.
        auto ctx = std::make_shared<Context>(*NewSystemContext());
        ctx->keyring = keyring;
        creds.ctx = ctx;
        creds.serviceName = service;
        creds.UserName = "alice";
        creds.AuthToken = "tok";
        creds.RefreshToken = "ref";
        creds.TokenExpiration = corvane::Timestamp::Now(*creds.ctx->clock).Add(1h);
    }
    void TearDown() override {
        // Clean-up only: some tests have removed the item already.
        if (keyring) (void)keyring->Delete(service, "alice");
    }
    void expectSignedOut() {
        EXPECT_EQ(creds.AuthToken, "");
        EXPECT_EQ(creds.RefreshToken, "");
        EXPECT_EQ(creds.TokenExpiration.seconds.time_since_epoch().count(), 0);
        EXPECT_EQ(creds.TokenExpiration.nanos, 0);
    }
    corvane::Credentials creds;
};

TEST_F(CredentialStore, PasswordRoundTripTrimmed) {
    ASSERT_FALSE(creds.SetPassword(" hunter2\t"));
    EXPECT_EQ(*creds.Password(), "hunter2");
    ASSERT_FALSE(creds.SetPassword("new"));
    EXPECT_EQ(*creds.Password(), "new");
}

TEST_F(CredentialStore, ClearWithAStoredPasswordKeepsTheName) {
    ASSERT_FALSE(creds.SetPassword("hunter2"));
    EXPECT_FALSE(creds.ClearCredentials());
    EXPECT_EQ(creds.UserName, "alice");
    expectSignedOut();
    EXPECT_TRUE(creds.Password().error().Is(ErrSecretNotFound));
}

TEST_F(CredentialStore, ClearWithoutAPasswordForgetsTheName) {
    Error err = creds.ClearCredentials();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), "secret not found in keyring");
    EXPECT_EQ(creds.UserName, "");
    expectSignedOut();
}

// Runs `fn` with standard input on a fresh terminal that has `typed` queued,
// as a user typing ahead would.
template <class Fn>
void withTypedInput(const std::string& typed, Fn fn) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    int saved = dup(STDIN_FILENO);
    dup2(slave, STDIN_FILENO);
    ::testing::internal::CaptureStdout();
    fn();
    std::string out = ::testing::internal::GetCapturedStdout();
    dup2(saved, STDIN_FILENO);
    close(saved);
    close(slave);
    close(master);
    EXPECT_EQ(out, "Please Enter Username:\nPlease Enter Your Password:\n");
}

TEST_F(CredentialStore, RequestUserLoginStoresThePasswordUnderTheTypedName) {
    creds.UserName = "";
    withTypedInput("alice\nopen sesame\n", [&] { EXPECT_FALSE(creds.requestUserLogin()); });
    EXPECT_EQ(creds.UserName, "alice");
    EXPECT_EQ(*keyring->Get(service, "alice"), "open sesame");
}

}  // namespace
}  // namespace tavrik::platform
