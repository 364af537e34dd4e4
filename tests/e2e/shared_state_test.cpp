// Runs of the real binary in parallel on one home directory: they keep each
// other's settings, and a due token is refreshed by one of them while the
// others wait and take its result, even against an identity service that
// accepts each refresh token once.

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/fake_identity.h"
#include "tests/support/fake_matchmaking.h"
#include "tests/support/run_tavrik.h"

namespace tavrik::testing {
namespace {

// Starts every command at once, each on its own thread through std::launch::async, so the runs
// truly overlap. It returns the results in the order of `commands`. Each thread copies its `args`;
// `home` and `options` are shared by reference, which holds because every future is waited on
// before the function returns.
std::vector<RunResult> runTogether(const std::vector<std::vector<std::string>>& commands,
                                   const TempHome& home, const RunOptions& options) {
    std::vector<std::future<RunResult>> runs;
    for (const auto& args : commands)
        runs.push_back(
            std::async(std::launch::async, [&, args] { return RunTavrik(args, home, options); }));
    std::vector<RunResult> results;
    for (auto& r : runs) results.push_back(r.get());
    return results;
}

std::string field(const std::string& config, const std::string& key) {
    const std::string tag = "\n" + key + ": ";
    auto at = ("\n" + config).find(tag);
    if (at == std::string::npos) return "<none>";
    auto start = at + tag.size() - 1;
    return config.substr(start, config.find('\n', start) - start);
}

// In each round three runs set three different keys while five runs read. Each new value must be
// in the file afterwards, so a run that wrote back a stale copy over another run's change would
// fail the round.
TEST(SharedState, ParallelSettingsAreAllKept) {
    TempHome home;
    home.writeConfig("env: prod\nproject: p0\nregion: r0\n");
    for (int round = 1; round <= 5; ++round) {
        const std::string n = std::to_string(round);
        // Odd rounds give "stage" and even rounds give "dev", so env changes in every round and
        // never equals the starting "prod".
        const std::string env = round % 2 ? "stage" : "dev";
        std::vector<std::vector<std::string>> commands = {
            {"config", "set", "--name", "project", "--value", "p" + n},
            {"config", "set", "--name", "region", "--value", "r" + n},
            {"config", "set", "--name", "env", "--value", env},
        };
        for (int i = 0; i < 5; ++i) commands.push_back({"config", "get", "--name", "project"});
        for (const auto& r : runTogether(commands, home, {})) ASSERT_EQ(r.status, 0) << r.err;
        const std::string config = home.readConfig().value_or("");
        EXPECT_EQ(field(config, "project"), "p" + n) << config;
        EXPECT_EQ(field(config, "region"), "r" + n) << config;
        EXPECT_EQ(field(config, "env"), env) << config;
    }
}

// Each test runs `mm config list` against a fake identity service with refresh-token rotation
// turned on and a fake matchmaking service. BROWSER is set so that no run can fall back to a
// browser sign-in.
class SharedSignIn : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(identity.Start());
        ASSERT_TRUE(mm.Start());
        identity.accessToken = identity.MakeToken("dev@example.com");
        identity.rotateRefreshTokens = true;
        // The config listing answers an empty array, so each successful list prints "[]".
        mm.On("GET", "/Configs/", [](const RecordedRequest&) { return Reply::Json(200, "[]"); });
        options.env["TAVRIK_IDENTITY_DOMAIN"] = identity.domain();
        options.env["TAVRIK_MATCHMAKING_DOMAIN"] = mm.domain();
        // Reaching the browser sign-in fails at once instead of waiting.
        options.env["BROWSER"] = "false";
    }
    // The stored auth token "stale" expired in 2001, so any run that reads this file must refresh
    // with `refresh` before calling the service. The user name is empty.
    void writeExpired(const std::string& refresh) {
        home.writeConfig(
            "env: prod\nproject: p1\ncorvanecredentials:\n  username: \"\"\n"
            "  authtoken: stale\n  tokenexpiration: 2001-01-01T00:00:00Z\n  refreshtoken: " +
            refresh + "\n");
    }

    FakeIdentity identity;
    FakeMatchmaking mm;
    TempHome home;
    RunOptions options;
};

// Each round resets the file to an expired token that holds the fake's current refresh token, then
// starts eight lists at once. Only one token request may reach the service, and no browser
// authorize request at all. The file must end up with the newest refresh token, which is the only
// one rotation still accepts.
TEST_F(SharedSignIn, OneRefreshServesEveryParallelRun) {
    for (int round = 1; round <= 4; ++round) {
        writeExpired(identity.refreshToken);
        // The fake's count adds up over all rounds, so only the growth in each round is checked.
        const std::size_t before = identity.count(FakeIdentity::kToken);
        auto results = runTogether(std::vector<std::vector<std::string>>(
                                       8, std::vector<std::string>{"mm", "config", "list"}),
                                   home, options);
        for (const auto& r : results) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "[]\n");
        }
        EXPECT_EQ(identity.count(FakeIdentity::kToken) - before, 1u) << "round " << round;
        EXPECT_EQ(identity.count(FakeIdentity::kAuthorize), 0u) << "no browser sign-in";
        const std::string config = home.readConfig().value_or("");
        EXPECT_EQ(field(config, "  refreshtoken"), identity.refreshToken)
            << "the file keeps the refresh token that works: " << config;
    }
}

// A config set runs while a list that has already refreshed is still waiting on its answer. Both
// the new region and the refreshed token must be in the file after the list ends.
TEST_F(SharedSignIn, ASettingChangedDuringASlowCommandIsKept) {
    // The answer is held back for 1.5 s, so the list is still running when the set starts.
    mm.On("GET", "/Configs/", [](const RecordedRequest&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return Reply::Json(200, "[]");
    });
    writeExpired(identity.refreshToken);
    auto slow = std::async(std::launch::async, [&] {
        return RunTavrik({"mm", "config", "list"}, home, options);
    });
    // 700 ms falls inside the 1.5 s the list waits on its answer, so the set writes the file while
    // the list is still in flight.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    auto set = RunTavrik({"config", "set", "--name", "region", "--value", "eu"}, home, options);
    ASSERT_EQ(set.status, 0) << set.err;
    // The set has already finished, so whatever the list saves at its end comes after the set's
    // write.
    auto listed = slow.get();
    ASSERT_EQ(listed.status, 0) << listed.err;
    const std::string config = home.readConfig().value_or("");
    EXPECT_EQ(field(config, "region"), "eu") << config;
    EXPECT_EQ(field(config, "  refreshtoken"), identity.refreshToken) << config;
}

}  // namespace
}  // namespace tavrik::testing
