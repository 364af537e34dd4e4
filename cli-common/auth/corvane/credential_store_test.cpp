// The record's password operations on the real Secret Service (run the
// suite under dbus-run-session with gnome-keyring unlocked, as
// scripts/test.sh does).

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "cli-common/auth/corvane/session.h"
#include "cli-common/platform/context.h"
#include "tests/support/secret_service.h"

namespace tavrik::corvane {
namespace {

using namespace std::chrono_literals;

// Exercises a Session's password operations against a real keyring supplied by the
// SecretServiceTest fixture. SetUp gives the session a system context whose keyring is replaced by
// the fixture's. It also sets the fixture's service name and fills the record as signed-in user
// "alice", and TearDown deletes whatever is stored under that name. The tests check that a stored
// password comes back trimmed, that clearing keeps or forgets the user name depending on whether a
// password was stored, and that an interactive login stores what was typed.
class CredentialStore : public testing::SecretServiceTest {
protected:
    void SetUp() override {
        SecretServiceTest::SetUp();
        // When the base fixture has skipped the test, no context is built and the test body does
        // not run.
        if (IsSkipped()) return;
        // The real store and terminal, as the program has them.
        auto ctx = std::make_shared<platform::Context>(
            *platform::NewSystemContext(platform::TransportSettings{}, ""));
        ctx->keyring = keyring;
        creds.ctx = ctx;
        creds.serviceName = service;
        creds.record->UserName = "alice";
        creds.record->AuthToken = "tok";
        creds.record->RefreshToken = "ref";
        // The expiry is one hour past the context clock's current time, so the record starts with
        // a token that has not yet expired.
        creds.record->TokenExpiration = Timestamp::Now(*creds.ctx->clock).Add(1h);
    }
    void TearDown() override {
        // Clean-up only: some tests have removed the item already.
        if (keyring) (void)keyring->Delete(service, "alice");
    }
    void expectSignedOut() {
        EXPECT_EQ(creds.record->AuthToken, "");
        EXPECT_EQ(creds.record->RefreshToken, "");
        // The zero expiration is checked part by part: both the seconds and the nanoseconds must
        // be zero.
        EXPECT_EQ(creds.record->TokenExpiration.seconds.time_since_epoch().count(), 0);
        EXPECT_EQ(creds.record->TokenExpiration.nanos, 0);
    }
    // Starts with no context; SetUp supplies it and the service name before any test body runs.
    Session creds{nullptr, settings::Settings{}, std::make_shared<Credentials>()};
};

TEST_F(CredentialStore, PasswordRoundTripTrimmed) {
    // An empty (false) error means success; the leading space and trailing tab do not come back
    // when the password is read.
    ASSERT_FALSE(creds.SetPassword(" hunter2\t"));
    EXPECT_EQ(*creds.Password(), "hunter2");
    // A second store under the same user name replaces the first.
    ASSERT_FALSE(creds.SetPassword("new"));
    EXPECT_EQ(*creds.Password(), "new");
}

TEST_F(CredentialStore, ClearWithAStoredPasswordKeepsTheName) {
    ASSERT_FALSE(creds.SetPassword("hunter2"));
    EXPECT_FALSE(creds.ClearCredentials());
    EXPECT_EQ(creds.record->UserName, "alice");
    expectSignedOut();
    // Clearing removes the stored password as well, so reading it afterwards fails with the
    // not-found error.
    EXPECT_TRUE(creds.Password().error().Is(platform::ErrSecretNotFound));
}

TEST_F(CredentialStore, ClearWithoutAPasswordForgetsTheName) {
    // With nothing stored, clearing reports the keyring's not-found error yet still signs out and
    // drops the user name.
    Error err = creds.ClearCredentials();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), "secret not found in keyring");
    EXPECT_EQ(creds.record->UserName, "");
    expectSignedOut();
}

// Runs `fn` with standard input on a fresh terminal that has `typed` queued,
// as a user typing ahead would.
template <class Fn>
void withTypedInput(const std::string& typed, Fn fn) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // The whole input is queued on the master side before fn runs, so the code under test finds it
    // already waiting on the terminal.
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    int saved = dup(STDIN_FILENO);
    // Standard input is swapped for the slave end of the terminal; the duplicate kept in saved
    // restores it afterwards.
    dup2(slave, STDIN_FILENO);
    ::testing::internal::CaptureStdout();
    fn();
    std::string out = ::testing::internal::GetCapturedStdout();
    dup2(saved, STDIN_FILENO);
    close(saved);
    close(slave);
    close(master);
    // Both prompts go to standard output, each on its own line, username first.
    EXPECT_EQ(out, "Please Enter Username:\nPlease Enter Your Password:\n");
}

TEST_F(CredentialStore, RequestUserLoginStoresThePasswordUnderTheTypedName) {
    // With no name set, the name typed at the prompt becomes the record's user name.
    creds.record->UserName = "";
    withTypedInput("alice\nopen sesame\n", [&] { EXPECT_FALSE(creds.requestUserLogin()); });
    EXPECT_EQ(creds.record->UserName, "alice");
    EXPECT_EQ(*keyring->Get(service, "alice"), "open sesame");
}

}  // namespace
}  // namespace tavrik::corvane
