// Matchmaking actions run in-process as the program runs them: the tree with
// a fake platform, settings in memory and a configuration store in memory.
// They show which token a request carries and what reaches the store.

#include <gtest/gtest.h>

#include <sstream>

#include "cli-cmd-mm/cmd/root.h"
#include "cli-common/config/store.h"
#include "tests/support/fake_matchmaking.h"
#include "tests/support/fake_platform.h"

namespace tavrik::mm {
namespace {

using testing::RecordedRequest;
using testing::Reply;

// Each test starts from stored credentials whose token stays good for an hour on the fake clock,
// and a fake /Configs/ endpoint. That endpoint records each request's Authorization header and
// answers an empty JSON list.
class Actions : public ::testing::Test {
protected:
    void SetUp() override {
        store->record.Env = "prod";
        store->record.Project = "p1";
        auto& creds = *store->record.CorvaneCredentials;
        creds.AuthToken = "fresh";
        // Expiry is set relative to the fake clock, so "fresh" is not due for a refresh during the
        // run.
        creds.TokenExpiration = corvane::Timestamp::Now(*fake.clock).Add(std::chrono::hours(1));
        creds.RefreshToken = "refresh-1";
        mm.On("GET", "/Configs/", [this](const RecordedRequest& r) {
            bearers.push_back(r.header("Authorization"));
            return Reply::Json(200, "[]");
        });
    }

    // Builds the whole command tree per run from the fake platform, a snapshot of `settings` and
    // the memory store, so tests must change settings before calling run.
    Error run(std::vector<std::string> args) {
        auto tree = NewRootCmd({.platform = fake.context(),
                                .settings = std::make_shared<const settings::Settings>(settings),
                                .store = store});
        tree->SetOut(&out);
        tree->SetErr(&err);
        tree->SetArgs(std::move(args));
        return tree->Execute();
    }
    // A reference into the store's record, letting a test set what the run will read and inspect
    // what it left.
    corvane::Credentials& stored() { return *store->record.CorvaneCredentials; }

    testing::FakeMatchmaking mm;
    // Built from mm's server, so mm must be declared first and every request the run sends lands
    // on the fake.
    testing::FakePlatform fake{mm.server()};
    settings::Settings settings;
    std::shared_ptr<config::MemoryStore> store = std::make_shared<config::MemoryStore>();
    std::vector<std::string> bearers;
    std::ostringstream out, err;
};

TEST_F(Actions, AFreshTokenIsSentWithoutTouchingTheStore) {
    ASSERT_FALSE(run({"config", "list"})) << err.str();
    EXPECT_EQ(out.str(), "[]\n");
    EXPECT_EQ(bearers, std::vector<std::string>{"Bearer fresh"});
    // holds counts how often the store was held; a token still good needs no hold.
    EXPECT_EQ(store->holds, 0) << "no lock for a token that is still good";
    EXPECT_TRUE(store->stored.empty());
}

TEST_F(Actions, AHandedInTokenLeavesTheStoredCredentialsAlone) {
    settings.token = "ci-token";
    // The stored token is made due, yet the handed-in token is used and the stored credentials
    // stay untouched.
    stored().TokenExpiration = corvane::Timestamp::Zero();
    ASSERT_FALSE(run({"config", "list"})) << err.str();
    EXPECT_EQ(bearers, std::vector<std::string>{"Bearer ci-token"});
    EXPECT_EQ(store->holds, 0);
    EXPECT_EQ(stored().AuthToken, "fresh");
    EXPECT_EQ(stored().RefreshToken, "refresh-1");
}

TEST_F(Actions, ATokenAnotherRunStoredMeanwhileIsTakenWithoutARequest) {
    stored().TokenExpiration = corvane::Timestamp::Zero();  // due
    corvane::Credentials theirs = stored();
    theirs.AuthToken = "theirs";
    theirs.TokenExpiration = corvane::Timestamp::Now(*fake.clock).Add(std::chrono::hours(1));
    theirs.RefreshToken = "refresh-2";
    // othersStored stands for credentials another run stored meanwhile, which this run sees once
    // it holds the store.
    store->othersStored = theirs;
    ASSERT_FALSE(run({"config", "list"})) << err.str();
    EXPECT_EQ(bearers, std::vector<std::string>{"Bearer theirs"});
    EXPECT_EQ(store->holds, 1);
    EXPECT_EQ(stored().RefreshToken, "refresh-2");
    EXPECT_TRUE(store->stored.empty()) << "nothing new to store";
    // The single request is the Configs GET itself.
    EXPECT_EQ(mm.requestCount(), 1u) << "no refresh, no sign-in";
}

TEST_F(Actions, BadServiceSettingsAreReportedBeforeAnyRequest) {
    // An unparsable read timeout stops client creation, so nothing is sent.
    settings.readTimeoutText = "soon";
    Error e = run({"config", "list"});
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message(),
              "creating matchmaking client: invalid TAVRIK_READ_TIMEOUT \"soon\": want a whole "
              "number of seconds");
    EXPECT_EQ(mm.requestCount(), 0u);
}

}  // namespace
}  // namespace tavrik::mm
