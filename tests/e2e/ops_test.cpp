// What a team runs into in its first week: the HTTP trace, a service that
// stalls, a CI job with a handed-in token, a damaged configuration file, and
// mistyped domain settings.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>

#include "tests/e2e/mm_fixture.h"

namespace tavrik::testing {
namespace {

using Clock = std::chrono::steady_clock;

// This fixture adds runs with an extra environment on top of the matchmaking fixture.
class Ops : public MmTest {
protected:
    // mm is put in front of the words, so callers pass them starting at the matchmaking
    // subcommand. The domain variable is written after the caller's env is copied in, so a caller
    // cannot override it through this helper.
    RunResult mmWith(std::vector<std::string> args, std::map<std::string, std::string> env) {
        args.insert(args.begin(), "mm");
        RunOptions options;
        options.env = std::move(env);
        options.env["TAVRIK_MATCHMAKING_DOMAIN"] = fake.domain();
        return RunTavrik(args, home, options);
    }
    // This is the full origin the client is expected to call. It appears in the trace and error
    // text checked below.
    std::string origin() const { return "https://matchmaking." + fake.domain(); }
};

TEST_F(Ops, TraceGoesToStandardErrorAndChangesNothingElse) {
    fake.On("GET", "/Configs/", Reply::Json(200, R"([{"name":"cfg1"}])"));
    fake.On("GET", "/Configs/missing", Reply::Text(404, "no such config"));
    // The loop covers one successful run and one 404 run, each with and without the trace.
    for (std::vector<std::string> args : {std::vector<std::string>{"config", "list"},
                                          {"config", "describe", "--name", "missing"}}) {
        RunResult plain = mm(args);
        RunResult traced = mmWith(args, {{"TAVRIK_DEBUG", "api"}});
        EXPECT_EQ(traced.out, plain.out) << args[1];
        EXPECT_EQ(traced.status, plain.status) << args[1];
        // The traced run's error output must contain the untraced one unchanged, so the trace only
        // adds lines. The signed-in token must appear in neither stream.
        EXPECT_NE(traced.err.find(plain.err), std::string::npos) << traced.err;
        EXPECT_EQ(traced.err.find("fresh-token"), std::string::npos) << traced.err;
        EXPECT_EQ(traced.out.find("fresh-token"), std::string::npos);
    }
    // TAVRIK_DEBUG set to 1 turns on the same trace as api.
    RunResult r = mmWith({"config", "list"}, {{"TAVRIK_DEBUG", "1"}});
    // Request lines start with "> " and response lines with "< ". A bare "<" line comes before the
    // body. The Authorization value is printed as [redacted].
    const std::string request = "> GET " + origin() + api("/Configs/") +
                                "\n"
                                "> Authorization: [redacted]\n";
    EXPECT_NE(r.err.find(request), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("< 200 OK ("), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("<\n[{\"name\":\"cfg1\"}]\n"), std::string::npos) << r.err;
}

TEST_F(Ops, TraceOfAnUploadShowsThePartHeadersAndNotTheFile) {
    fake.On("PUT", "/functions/f1", Reply::Json(200, R"({"status":"deployed"})"));
    // The length argument of 8 is needed because the literal holds a zero byte, which would end a
    // plain C string early. ARCHIVE-BYTES is a marker that must not appear in the trace.
    const std::string zip = std::string("PK\x03\x04\x14\x00\x00\x00", 8) + "ARCHIVE-BYTES";
    const std::string archive = home.writeFile("fn.zip", zip);
    RunResult r = mmWith({"function", "upload", "f1", archive}, {{"TAVRIK_DEBUG", "api"}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The multipart trace shows the part headers and then only the file's byte count, here 8 plus
    // 13, giving 21 bytes.
    EXPECT_NE(r.err.find("Content-Disposition: form-data; name=\"file\"; filename=\"fn.zip\"\n"
                         "Content-Type: application/zip\n\n[" +
                         std::to_string(zip.size()) + " bytes of file content]\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("ARCHIVE-BYTES"), std::string::npos) << r.err;
}

// A service that accepts the request and then says nothing until released.
// Shared with the server's handler, which may still be waiting when the test
// ends.
class Stalled {
public:
    // Wait blocks until Release is called or 30 seconds pass, and answers an empty list in either
    // case. The bound lets the handler thread end even when Release is never reached.
    Reply Wait() {
        std::unique_lock lock(mu_);
        released_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; });
        return Reply::Json(200, "[]");
    }
    // done_ is set under the mutex before notifying. A Wait that starts after Release therefore
    // sees the flag and returns at once.
    void Release() {
        {
            std::lock_guard lock(mu_);
            done_ = true;
        }
        released_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable released_;
    bool done_ = false;
};

TEST_F(Ops, SilentServiceFailsAfterTheReadTimeout) {
    // The handler captures the shared_ptr by value, so the object outlives this test body while
    // the handler is still waiting.
    auto stalled = std::make_shared<Stalled>();
    fake.On("GET", "/Configs/", [stalled](const RecordedRequest&) { return stalled->Wait(); });
    const auto start = Clock::now();
    // TAVRIK_READ_TIMEOUT is a whole number of seconds of silence that the client allows.
    RunResult r = mmWith({"config", "list"}, {{"TAVRIK_READ_TIMEOUT", "2"}});
    const auto took = Clock::now() - start;
    // Release is called only after the elapsed time has been taken, so it does not shorten the
    // measurement, and it lets the handler finish.
    stalled->Release();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Error while listing config: Get \"" + origin() + api("/Configs/") +
                         "\": no data received for 2 s\n"),
              std::string::npos)
        << r.err;
    // The run must last at least the 2 second limit. It must also end well before the handler's
    // own 30 second bound, which shows the client gave up by itself.
    EXPECT_GE(took, std::chrono::seconds(2));
    EXPECT_LT(took, std::chrono::seconds(8));
}

TEST_F(Ops, SlowServiceThatKeepsSendingIsNotCut) {
    // The limit counts silence, not the whole transfer. Gaps of 200 ms stay under the 2 second
    // limit even though the full body takes longer than 3 seconds.
    Reply slow = Reply::Json(200, R"(["a","b","c","d","e"])");  // 21 bytes, ~4 s
    slow.trickle = std::chrono::milliseconds(200);
    fake.On("GET", "/Configs/", slow);
    const auto start = Clock::now();
    RunResult r = mmWith({"config", "list"}, {{"TAVRIK_READ_TIMEOUT", "2"}});
    EXPECT_GT(Clock::now() - start, std::chrono::seconds(3)) << "longer than the limit in all";
    ASSERT_EQ(r.status, 0) << r.err;
    // The list comes back re-indented rather than as the compact body.
    EXPECT_EQ(r.out, "[\n  \"a\",\n  \"b\",\n  \"c\",\n  \"d\",\n  \"e\"\n]\n");
}

TEST_F(Ops, InvalidReadTimeoutIsNamedBeforeAnyRequest) {
    // A unit suffix makes the value invalid. The check happens while the client is built, before
    // any request.
    RunResult r = mmWith({"config", "list"}, {{"TAVRIK_READ_TIMEOUT", "2s"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, actionFailure("creating matchmaking client: invalid TAVRIK_READ_TIMEOUT "
                                   "\"2s\": want a whole number of seconds"));
    EXPECT_EQ(fake.requestCount(), 0u);
}

TEST_F(Ops, HandedInTokenIsSentAndTheStoredOnesAreLeftAlone) {
    // A token that is due and a refresh token: without the handed-in token
    // this run would go to the identity service.
    const std::string stored =
        "env: prod\nuserid: \"\"\nproject: p1\nregion: \"\"\nkeypairs: {}\n"
        "corvanecredentials:\n  username: dev@example.com\n  authtoken: stored-access\n"
        "  tokenexpiration: 2000-01-01T00:00:00Z\n  refreshtoken: stored-refresh\n";
    home.writeConfig(stored);
    std::vector<std::string> bearers;
    fake.On("GET", "/Configs/", [&](const RecordedRequest& req) {
        bearers.push_back(req.header("Authorization"));
        return Reply::Json(200, "[]");
    });
    // The identity domain points at a host that cannot resolve, so any refresh attempt would fail
    // or show up in the trace.
    RunResult r = mmWith({"config", "list"}, {{"TAVRIK_TOKEN", "ci-token-123"},
                                              {"TAVRIK_IDENTITY_DOMAIN", "unreachable.invalid"},
                                              {"TAVRIK_DEBUG", "api"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[]\n");
    EXPECT_EQ(bearers, std::vector<std::string>{"Bearer ci-token-123"});
    // The file stays byte for byte the same, so the handed-in token is never stored and the
    // expired stored token causes no rewrite.
    EXPECT_EQ(home.readConfig(), stored);
    // The trace hides the handed-in token as well as the stored ones.
    EXPECT_EQ(r.err.find("ci-token-123"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("unreachable"), std::string::npos) << "no identity request: " << r.err;
}

TEST_F(Ops, HandedInTokenGoesOnlyToTheMatchmakingOrigin) {
    // This is a second origin on the same fake server, reached through a different host name.
    const std::string elsewhere = fake.server().originFor("elsewhere.tavrik.localhost");
    std::vector<std::string> bearers;
    fake.server().On("GET", "/landing", [&](const RecordedRequest& req) {
        bearers.push_back(req.header("Authorization"));
        return Reply::Json(200, "[]");
    });
    fake.On("GET", "/Configs/", [&](const RecordedRequest& req) {
        bearers.push_back(req.header("Authorization"));
        return Reply::Redirect(307, elsewhere + "/landing");
    });
    RunResult r = mmWith({"config", "list"}, {{"TAVRIK_TOKEN", "ci-token-123"}});
    ASSERT_EQ(r.status, 0) << r.err;
    // The redirected request arrives with an empty Authorization header. The handed-in token is
    // dropped once the redirect leaves the matchmaking origin.
    EXPECT_EQ(bearers, (std::vector<std::string>{"Bearer ci-token-123", ""}));
}

// A service refusing a token tends to echo it: the error quotes its answer
// with the token hidden, whichever way the token came and with or without
// the trace.
TEST_F(Ops, RefusedTokenEchoedByTheServiceIsHidden) {
    // The handler copies the received Authorization header into its 401 body.
    fake.On("GET", "/Configs/", [](const RecordedRequest& req) {
        return Reply::Json(401, R"({"error":"invalid token","received":")" +
                                    req.header("Authorization") + R"("})");
    });
    const std::string message =
        "listing configs: not authorized: "
        R"({"error":"invalid token","received":"Bearer [redacted]"})";
    struct Case {
        std::map<std::string, std::string> env;
        std::string token;
    } cases[] = {
        {{}, "fresh-token"},
        {{{"TAVRIK_DEBUG", "api"}}, "fresh-token"},
        {{{"TAVRIK_TOKEN", "ci-token-123"}}, "ci-token-123"},
    };
    for (const auto& c : cases) {
        RunResult r = mmWith({"config", "list"}, c.env);
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string expected = actionFailure(message);
        // The ASSERT stops the test before substr, which would throw if the output were shorter
        // than the expected text.
        ASSERT_GE(r.err.size(), expected.size()) << r.err;
        // Only the end of the error output is compared, because the traced case prints trace lines
        // before the error.
        EXPECT_EQ(r.err.substr(r.err.size() - expected.size()), expected) << r.err;
        EXPECT_EQ(r.err.find(c.token), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find(c.token), std::string::npos) << r.out;
    }
}

TEST_F(Ops, DamagedConfigurationIsKeptBesideTheNewOne) {
    // A capitalised env value is not accepted, so this file counts as damaged and is replaced.
    const std::string damaged = "env: Prod\nproject: p1\nregion: eu\n";
    home.writeConfig(damaged);
    RunResult r = RunTavrik({"config", "list"}, home);
    ASSERT_EQ(r.status, 0) << r.err;
    // This pattern matches the log time prefix. The dots in the expected messages are escaped for
    // the regex.
    const std::string stamp = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";
    EXPECT_TRUE(
        std::regex_match(r.err, std::regex(stamp + "Initializing default config file\\. \\. \\.\n" +
                                           stamp + "The previous configuration file was kept as " +
                                           home.path() + "/\\.tavrik\\.bak\n")))
        << r.err;
    // The backup holds the damaged bytes exactly as they were written.
    EXPECT_EQ(home.readFile(".tavrik.bak"), damaged);
}

TEST_F(Ops, DomainSettingsMustBeHostNames) {
    struct Case {
        const char* variable;
        const char* value;
    } cases[] = {{"TAVRIK_MATCHMAKING_DOMAIN", "https://localhost:9"},
                 {"TAVRIK_IDENTITY_DOMAIN", "127.0.0.1:9"}};
    for (const auto& c : cases) {
        RunOptions options;
        options.env["TAVRIK_MATCHMAKING_DOMAIN"] = fake.domain();
        // The variable is assigned after the default domain, so the matchmaking case replaces the
        // fake's domain with the bad value.
        options.env[c.variable] = c.value;
        RunResult r = RunTavrik({"mm", "config", "list"}, home, options);
        EXPECT_EQ(r.status, 1) << c.variable;
        EXPECT_EQ(r.err,
                  actionFailure(std::string("creating matchmaking client: invalid ") + c.variable +
                                " \"" + c.value + "\": want a host name with an optional :port"));
        // The configuration was loaded as usual, not replaced.
        EXPECT_EQ(home.readConfig(), mmConfigYaml());
    }
    // Neither invalid domain led to any request.
    EXPECT_EQ(fake.requestCount(), 0u);
}

}  // namespace
}  // namespace tavrik::testing
