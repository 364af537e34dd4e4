#pragma once
// Shared set-up for the matchmaking command tests: a home directory with a
// token that is still fresh (so no sign-in happens), a fake matchmaking
// service, and `tavrik mm ...` runs pointed at it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_matchmaking.h"
#include "tests/support/run_tavrik.h"

namespace tavrik::testing {

inline std::string mmConfigYaml(const std::string& env = "prod",
                                const std::string& project = "p1") {
    return "env: " + (env.empty() ? std::string("\"\"") : env) +
           "\n"
           "userid: \"\"\n"
           "project: " +
           (project.empty() ? std::string("\"\"") : project) +
           "\n"
           "region: \"\"\n"
           "keypairs: {}\n"
           "corvanecredentials:\n"
           "  username: \"\"\n"
           "  authtoken: fresh-token\n"
           "  tokenexpiration: 2999-01-01T00:00:00Z\n"
           "  refreshtoken: \"\"\n";
}

// What standard error holds when an action of the mounted tree fails: the
// tree reports the error (its usage is silenced), then the program's root
// reports it again with the usage of the matchmaking entry.
inline std::string entryUsage() {
    return "Usage:\n"
           "  tavrik matchmaking [flags]\n"
           "\n"
           "Aliases:\n"
           "  matchmaking, mm\n"
           "\n"
           "Flags:\n"
           "  -h, --help   help for matchmaking\n";
}
inline std::string actionFailure(const std::string& message) {
    return "Error: " + message + "\nError: " + message + "\n" + entryUsage() + "\n";
}
// A failure the tree's parser finds: reported with the failing command's
// usage, then again by the root.
inline std::string parserFailure(const std::string& message, const std::string& usage) {
    return "Error: " + message + "\n" + usage + "\nError: " + message + "\n" + entryUsage() + "\n";
}

class MmTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fake.Start());
        home.writeConfig(mmConfigYaml());
    }

    RunResult mm(std::vector<std::string> args) {
        args.insert(args.begin(), "mm");
        RunOptions options;
        options.env["TAVRIK_MATCHMAKING_DOMAIN"] = fake.domain();
        return RunTavrik(args, home, options);
    }

    std::string api(const std::string& subpath) const { return fake.apiPath() + subpath; }

    FakeMatchmaking fake;
    TempHome home;
};

}  // namespace tavrik::testing
