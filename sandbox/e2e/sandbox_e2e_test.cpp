// The real tavrik against a real tavrik-sandbox process: the quick start,
// restarts, token refresh and refusal, configuration validation, the legacy
// password sign-in, load from several tavrik processes, and a crash in the
// middle of uploads.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "sandbox/e2e/sandbox_process.h"
#include "sandbox/tls/crypto.h"
#include "sandbox/tls/jwt.h"
#include "sandbox/tls/material.h"
#include "tests/e2e/mm_fixture.h"

namespace tavrik::testing {
namespace {

constexpr const char* kProject = "e2e-project";
constexpr const char* kFarFuture = "2999-01-01T00:00:00Z";

std::string zipLike(std::size_t size, unsigned seed) {
    std::string bytes = std::string("PK\x03\x04", 4);
    std::mt19937 gen(seed);
    while (bytes.size() < size) bytes += static_cast<char>(gen() & 0xff);
    return bytes;
}

class Sandbox : public ::testing::Test {
protected:
    void SetUp() override {
        dir = state.path() + "/state";
        sandbox = std::make_unique<SandboxProcess>(dir);
        ASSERT_TRUE(sandbox->Start()) << sandbox->log();
    }

    // A home whose tavrik holds a fresh token of the sandbox user.
    void signIn(TempHome& h) {
        Tokens t = SignInDirect(*sandbox);
        ASSERT_FALSE(t.access.empty()) << t.status << " " << t.body;
        h.writeConfig(TavrikConfig(kProject, "", t.access, kFarFuture, t.refresh));
    }

    RunResult tavrik(const std::vector<std::string>& args, const TempHome& h,
                     RunOptions options = {}) {
        for (const auto& [k, v] : sandbox->env()) options.env[k] = v;
        return RunTavrik(args, h, options);
    }
    RunResult tavrik(const std::vector<std::string>& args) { return tavrik(args, home); }

    RunResult addLogs(const std::string& function, const std::string& lines) {
        RunOptions options;
        options.stdinText = lines;
        return RunSandbox({"logs", "add", "--dir", dir, "--project", kProject, "--function",
                           function, "--instance", "i-1"},
                          state, options);
    }

    TempHome state;  // holds the state directory and the sandbox's logs
    TempHome home;
    std::string dir;
    std::unique_ptr<SandboxProcess> sandbox;
};

TEST(SandboxQuickStart, RunsTheMainJobEndToEnd) {
    TempHome home;
    RunOptions options;
    options.env["TAVRIK_BUILD_DIR"] = TAVRIK_BUILD_DIR;
    options.env["TAVRIK_SANDBOX"] = TAVRIK_SANDBOX_BINARY;
    options.env["TAVRIK_SANDBOX_PORT"] = std::to_string(FreeServicePort());
    options.timeout = std::chrono::seconds(150);
    auto run = [&] {
        return RunProgram("/bin/bash", {std::string(TAVRIK_SOURCE_DIR) + "/scripts/quickstart.sh"},
                          home, options);
    };
    RunResult r = run();
    // The sign-in listener's port is fixed; another test program's sign-in
    // may hold it for a moment.
    if (r.status != 0 && (r.out + r.err).find("ListenAndServe(): ") != std::string::npos) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        r = run();
    }
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("URL: https://api.localhost:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Instance instance-1\n2026-01-01T12:00:00Z\tMatched 4 players in 2.5s\n"
                         "queue drained\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Quick start finished: every step did what it should.\n"),
              std::string::npos);

    // Again at once, on the same port: the first run's connections must not
    // keep the port from the second.
    r = run();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Quick start finished: every step did what it should.\n"),
              std::string::npos);
}

// The environment in which documented command lines run: the programs of
// this build on PATH, settings and state in a throw-away home.
RunOptions documentedRun(const TempHome& home) {
    RunOptions options;
    options.env["PATH"] = std::string(TAVRIK_BUILD_DIR) + ":/usr/local/bin:/usr/bin:/bin";
    options.env["XDG_STATE_HOME"] = home.path() + "/state";
    options.env["TAVRIK_SANDBOX_PORT"] = std::to_string(FreeServicePort());
    options.unset = {"SSL_CERT_FILE"};
    options.cwd = TAVRIK_SOURCE_DIR;
    options.timeout = std::chrono::seconds(120);
    return options;
}

// Runs `block` (shell lines) with bash; a failing line fails it, and a
// sandbox it started in the background is stopped at the end.
RunResult runBlock(const std::string& block, const TempHome& home) {
    const std::string script =
        "set -e\ntrap 'set +e; kill $(jobs -p) 2>/dev/null; wait' EXIT\n" + block;
    RunResult r = RunProgram("/bin/bash", {"-c", script}, home, documentedRun(home));
    // The sign-in listener's port is fixed; another test program's sign-in
    // may hold it for a moment.
    for (int retry = 0; retry < 3 && r.status != 0 &&
                        (r.out + r.err).find("ListenAndServe(): ") != std::string::npos;
         ++retry) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        r = RunProgram("/bin/bash", {"-c", script}, home, documentedRun(home));
    }
    return r;
}

// The indented blocks of the top help that follow a heading and start with
// a command line, e.g. "Quick start:".
std::vector<std::string> helpBlocks(const std::string& help) {
    std::vector<std::string> blocks;
    std::istringstream in(help);
    std::string line, block;
    bool heading = false;
    while (std::getline(in, line)) {
        if (line.rfind("  ", 0) == 0 &&
            (!block.empty() || (heading && line.rfind("  tavrik", 0) == 0))) {
            block += line.substr(2) + "\n";
            continue;
        }
        if (!block.empty()) blocks.push_back(block);
        block.clear();
        heading = !line.empty() && line.back() == ':' && line != "Usage:";
    }
    if (!block.empty()) blocks.push_back(block);
    return blocks;
}

// The .nf/.fi blocks of the man page's EXAMPLES, as shell text.
std::vector<std::string> manBlocks(const std::string& page) {
    auto unescape = [](std::string line) {
        const std::pair<std::string, std::string> escapes[] = {
            {"\\-", "-"}, {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\e", "\\"}};
        for (const auto& [from, to] : escapes)
            for (std::size_t at; (at = line.find(from)) != std::string::npos;)
                line.replace(at, from.size(), to);
        return line;
    };
    std::vector<std::string> blocks;
    std::istringstream in(page.substr(page.find(".SH EXAMPLES")));
    std::string line, block;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind(".SH", 0) == 0 && line != ".SH EXAMPLES") break;
        if (line == ".nf") {
            inside = true;
        } else if (line == ".fi") {
            inside = false;
            blocks.push_back(block);
            block.clear();
        } else if (inside) {
            block += unescape(line) + "\n";
        }
    }
    return blocks;
}

// The command lines that the help and the man page show are run as shown,
// so that they cannot drift from what tavrik and the sandbox accept.
TEST(SandboxDocumentation, CommandLinesInHelpAndManPageWork) {
    TempHome home;
    RunResult help = RunSandbox({"--help"}, home);
    ASSERT_EQ(help.status, 0);
    std::ifstream page(std::string(TAVRIK_SOURCE_DIR) + "/sandbox/tavrik-sandbox.1");
    std::stringstream pageText;
    pageText << page.rdbuf();
    struct Source {
        const char* name;
        std::vector<std::string> blocks;
    };
    const Source sources[] = {{"--help", helpBlocks(help.out)},
                              {"man page", manBlocks(pageText.str())}};
    for (const auto& source : sources) {
        SCOPED_TRACE(source.name);
        // The quick start and the pipeline, at least.
        EXPECT_GE(source.blocks.size(), 2u);
        for (const auto& block : source.blocks) {
            SCOPED_TRACE(block);
            EXPECT_NE(block.find("tavrik "), std::string::npos);
            TempHome fresh;
            RunResult r = runBlock(block, fresh);
            EXPECT_EQ(r.status, 0) << r.out << r.err;
        }
    }
}

TEST(SandboxCommands, StateCommandsRefuseADirectoryWithoutState) {
    TempHome home;
    const std::string missing = home.path() + "/no-such-state";
    RunOptions in;
    in.stdinText = "line\n";
    struct Case {
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {{"logs", "add", "--dir", missing, "--project", "p", "--function", "f"}},
        {{"user", "add", "alice", "--dir", missing}},
        {{"token", "--dir", missing, "--project", "p"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        RunResult r = RunSandbox(c.args, home, in);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("no sandbox state in " + missing), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(missing));
    }
    RunResult version = RunSandbox({"--version"}, home);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("tavrik-sandbox ", 0), 0u) << version.out;
}

// A failed visit says what went wrong in words, not in the HTTP library's
// names for its errors.
TEST(SandboxCommands, ApproveSaysWhyItCannotOpenThePage) {
    TempHome home;
    RunResult r =
        RunSandbox({"approve", "--wait", "yes", "--ca", "/etc/ssl/certs/ca-certificates.crt",
                    "https://api.localhost:1/v1/oauth2/authorize?client_id=x"},
                   home);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "tavrik-sandbox: approve: cannot open https://api.localhost:1: nothing answers there "
              "(is tavrik-sandbox serve running on that port?)\n");
}

// A pipeline job as the README shows it: exec starts a sandbox on a free
// port, the job signs in with a token from `token`, and exec passes the
// job's exit status on.
TEST(SandboxCommands, ExecRunsAJobAgainstItsOwnSandbox) {
    TempHome home;
    RunOptions options = documentedRun(home);
    const std::string dir = home.path() + "/state";
    const std::string job =
        "set -e\n"
        "export TAVRIK_TOKEN=$(tavrik-sandbox token --project job)\n"
        "tavrik config set --name project --value job >/dev/null\n"
        "tavrik mm config upload --name c1 --value '{\"a\": 1}' >/dev/null\n"
        "tavrik mm config list\n"
        "tavrik-sandbox env | grep -c \"localhost:$TAVRIK_SANDBOX_PORT'\"\n"
        "curl -s --cacert \"$TAVRIK_SANDBOX_DIR/ca.pem\" "
        "\"https://localhost:$TAVRIK_SANDBOX_PORT/ready\"\n"
        "exit 7\n";
    RunResult r = RunProgram(TAVRIK_SANDBOX_BINARY, {"exec", "--dir", dir, "--", "sh", "-c", job},
                             home, options);
    EXPECT_EQ(r.status, 7) << r.out << r.err;
    EXPECT_NE(r.out.find("\"name\": \"c1\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n2\nready\n"), std::string::npos) << r.out;
    // The sandbox stopped with the job.
    EXPECT_FALSE(std::filesystem::exists(dir + "/serve.port"));
    std::ifstream log(dir + "/serve.log");
    std::stringstream logText;
    logText << log.rdbuf();
    EXPECT_NE(logText.str().find("tavrik-sandbox: stopping"), std::string::npos);

    // A token is for its own project only.
    r = RunProgram(TAVRIK_SANDBOX_BINARY,
                   {"exec", "--dir", dir, "--", "sh", "-c",
                    "TAVRIK_TOKEN=$(tavrik-sandbox token --project other) tavrik mm config list"},
                   home, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("token is not for project job"), std::string::npos) << r.err;
}

// Bytes that are not UTF-8 are refused, and leave the project as it was.
TEST_F(Sandbox, TextThatIsNotUTF8IsRefused) {
    signIn(home);
    home.writeFile("caf\xe9.zip", zipLike(100, 3));
    RunResult up = tavrik({"mm", "function", "upload", "f1", home.path() + "/caf\xe9.zip"});
    EXPECT_EQ(up.status, 1);
    EXPECT_NE(up.err.find("not valid UTF-8"), std::string::npos) << up.err;
    RunResult cfg = tavrik({"mm", "config", "upload", "--name", "caf\xe9", "--value", "{}"});
    EXPECT_EQ(cfg.status, 1);
    EXPECT_EQ(addLogs("f1", "caf\xe9\n").status, 1);
    for (const auto& args : std::vector<std::vector<std::string>>{{"mm", "function", "list"},
                                                                  {"mm", "config", "list"}}) {
        RunResult r = tavrik(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "[]\n");
    }
    EXPECT_EQ(sandbox->log().find(" 500 "), std::string::npos) << sandbox->log();
}

// Stopped with SIGTERM or SIGKILL right after serving, the sandbox starts
// again on the same port at once.
TEST_F(Sandbox, RestartsOnTheSamePort) {
    signIn(home);
    const int port = sandbox->port();
    for (int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig);
        // Connections closed by the server end in TIME-WAIT on its side.
        ASSERT_EQ(tavrik({"mm", "config", "upload", "--name", "c", "--value", "{}"}).status, 0);
        ASSERT_EQ(tavrik({"mm", "config", "list"}).status, 0);
        sandbox->Stop(sig);
        auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(sandbox->Start()) << sandbox->log();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(sandbox->port(), port);
        // Generous for a loaded machine; a port held by TIME-WAIT failed at
        // once, and for a minute.
        EXPECT_LT(seconds, 10.0);
        std::printf("restart after signal %d: serving again in %.3f s\n", sig, seconds);
        RunResult r = tavrik({"mm", "config", "list"});
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

TEST_F(Sandbox, DataSurvivesARestart) {
    signIn(home);
    home.writeFile("cfg.json", R"({"teams": 2})");
    const std::string archive = zipLike(3 * 1024 * 1024 + 17, 1);  // more than one stored chunk
    home.writeFile("fn.zip", archive);
    ASSERT_EQ(
        tavrik({"mm", "config", "upload", "--name", "cfg/1", "--path", home.path() + "/cfg.json"})
            .status,
        0);
    RunResult up =
        tavrik({"mm", "function", "upload", "fn1", home.path() + "/fn.zip", "-i", "Impl"});
    ASSERT_EQ(up.status, 0) << up.err;
    ASSERT_EQ(addLogs("fn1", "first line\n{\"message\":\"second\"}\n").status, 0);

    ASSERT_EQ(sandbox->Stop(SIGTERM), 0) << sandbox->log();
    ASSERT_TRUE(sandbox->Start()) << sandbox->log();

    // The token from before the restart is still good: the signing key persisted.
    RunResult cfg = tavrik({"mm", "config", "describe", "--name", "cfg/1"});
    ASSERT_EQ(cfg.status, 0) << cfg.err;
    EXPECT_EQ(cfg.out, "{\n  \"teams\": 2\n}\n");
    RunResult fn = tavrik({"mm", "function", "get", "fn1"});
    ASSERT_EQ(fn.status, 0) << fn.err;
    EXPECT_NE(fn.out.find("\"sha256\": \"" + ::tavrik::sandbox::tls::Sha256Hex(archive) + "\""),
              std::string::npos)
        << fn.out;
    EXPECT_NE(fn.out.find("\"size\": " + std::to_string(archive.size())), std::string::npos);
    EXPECT_NE(fn.out.find("\"implementation\": \"Impl\""), std::string::npos);
    RunResult logs = tavrik({"mm", "logs", "--name", "fn1"});
    ASSERT_EQ(logs.status, 0) << logs.err;
    EXPECT_EQ(logs.out, "Instance i-1\nfirst line\nsecond\n");
}

TEST_F(Sandbox, ExpiredTokenIsRefreshedThroughTheSandbox) {
    Tokens first = SignInDirect(*sandbox);
    ASSERT_FALSE(first.refresh.empty()) << first.body;
    home.writeConfig(
        TavrikConfig(kProject, "", first.access, "2000-01-01T00:00:00Z", first.refresh));

    RunResult r = tavrik({"mm", "config", "list"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "[]\n");  // no sign-in prompt: the refresh did it
    auto saved = home.readConfig();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->find(first.refresh), std::string::npos) << "refresh token was not rotated";
    EXPECT_NE(saved->find("username: sandbox@tavrik-sandbox.localhost"), std::string::npos)
        << *saved;
    EXPECT_NE(sandbox->log().find("POST /v1/oauth2/token 200"), std::string::npos);

    // The old refresh token was used up by the rotation.
    Tokens again = Refresh(*sandbox, first.refresh);
    EXPECT_EQ(again.status, 400);
    EXPECT_NE(again.body.find("invalid_grant"), std::string::npos);
    // Secrets never reach the request log.
    EXPECT_EQ(sandbox->log().find(first.refresh), std::string::npos);
    EXPECT_EQ(sandbox->log().find(first.access), std::string::npos);
}

TEST_F(Sandbox, BadTokensAreRefusedWith401) {
    // A token that the sandbox signed but that has expired: only the
    // sandbox's key can make one.
    auto material = ::tavrik::sandbox::tls::LoadOrCreate(dir);
    ASSERT_TRUE(material) << material.error().message();
    ::tavrik::sandbox::tls::TokenSigner signer(material->signingKey);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const std::string expired = signer.Sign({{"sub", "sandbox"}, {"exp", now - 5}});
    Tokens fresh = SignInDirect(*sandbox);
    auto parts = fresh.access;
    std::string tampered = parts.substr(0, parts.size() - 4) +
                           (parts.substr(parts.size() - 4) == "AAAA" ? "BBBB" : "AAAA");
    struct Case {
        const char* label;
        std::string token;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"not a JWT", "not-a-token", "not a JSON Web Token"},
        {"signature changed", tampered, "token signature is invalid"},
        {"expired", expired, "token has expired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        home.writeConfig(TavrikConfig(kProject, "", c.token, kFarFuture, ""));
        RunResult r = tavrik({"mm", "config", "list"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, actionFailure("listing configs: not authorized: "
                                       "{\"error\":\"unauthorized\",\"error_description\":\"" +
                                       c.why + "\"}"));
    }
    EXPECT_NE(sandbox->log().find("GET /e2e-project/matchmaking/api/v1/Configs/ 401"),
              std::string::npos);
}

TEST_F(Sandbox, ConfigurationThatIsNotAnObjectGetsTheValidationAnswer) {
    signIn(home);
    struct Case {
        std::string document;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"[1, 2]", "the configuration must be a JSON object, not an array"},
        {"\"text\"", "the configuration must be a JSON object, not a string"},
        {"{\"a\": ", "the configuration is not valid JSON (error at byte 7)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        RunResult r = tavrik({"mm", "config", "upload", "--name", "bad", "--value", c.document});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, actionFailure("modifying config: Config Validation failed\n{\n"
                                       "  \"error\": \"invalid_config\",\n"
                                       "  \"error_description\": \"" +
                                       c.why + "\"\n}"));
    }
    // Nothing was stored.
    RunResult list = tavrik({"mm", "config", "list"});
    EXPECT_EQ(list.out, "[]\n");
}

TEST_F(Sandbox, LegacyPasswordSignInWithASandboxUser) {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus == nullptr || *bus == '\0')
        GTEST_SKIP() << "no D-Bus session bus: run under scripts/test.sh";
    const std::string user = "legacy-" + std::to_string(getpid());
    const std::string password = "p<&>w rd";
    RunOptions in;
    in.stdinText = password + "\n";
    RunResult added = RunSandbox({"user", "add", user, "--dir", dir}, state, in);
    ASSERT_EQ(added.status, 0) << added.err;

    auto secretTool = [&](const std::string& args, const std::string& input) {
        std::string cmd =
            "printf %s '" + input + "' | timeout 10 secret-tool " + args + " >/dev/null 2>&1";
        return std::system(cmd.c_str());
    };
    auto run = [&] {
        RunOptions options;
        options.env["JWT_DISABLE"] = "1";
        options.env["DBUS_SESSION_BUS_ADDRESS"] = bus;
        return tavrik({"mm", "config", "list"}, home, options);
    };

    ASSERT_EQ(secretTool("store --label=t service tavrik-corvane-auth username " + user, password),
              0);
    home.writeConfig(TavrikConfig(kProject, user, "", "0001-01-01T00:00:00Z", ""));
    RunResult r = run();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "[]\n");
    auto saved = home.readConfig();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->find("refreshtoken: \"\""), std::string::npos) << *saved;

    // A wrong password is refused by the sandbox.
    ASSERT_EQ(secretTool("store --label=t service tavrik-corvane-auth username " + user, "wrong"),
              0);
    home.writeConfig(TavrikConfig(kProject, user, "", "0001-01-01T00:00:00Z", ""));
    r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("acquire auth token: couldn't authenticate, check connection or "
                         "credentials"),
              std::string::npos)
        << r.err;
    (void)secretTool("clear service tavrik-corvane-auth username " + user, "");
    EXPECT_EQ(sandbox->log().find("p<&>w"), std::string::npos);
    EXPECT_NE(sandbox->log().find("POST /v1/core/api/login 401"), std::string::npos);
}

// 8 tavrik processes at once, 50 commands each (uploads and reads of one
// configuration per worker), after a warm-up round.
TEST_F(Sandbox, LoadFromEightTavrikProcesses) {
    constexpr int kWorkers = 8, kCommands = 50;
    Tokens t = SignInDirect(*sandbox);
    ASSERT_FALSE(t.access.empty());
    std::vector<std::unique_ptr<TempHome>> homes;
    for (int w = 0; w < kWorkers; ++w) {
        homes.push_back(std::make_unique<TempHome>());
        homes.back()->writeConfig(TavrikConfig(kProject, "", t.access, kFarFuture, t.refresh));
    }
    auto document = [](int w, int i) {
        return "{\"worker\":" + std::to_string(w) + ",\"i\":" + std::to_string(i) + "}";
    };
    std::atomic<int> failures{0};
    std::vector<std::string> problems(kWorkers);
    auto round = [&](int commands) {
        std::vector<std::thread> threads;
        for (int w = 0; w < kWorkers; ++w)
            threads.emplace_back([&, w] {
                const std::string name = "load-" + std::to_string(w);
                for (int i = 0; i < commands; ++i) {
                    RunResult r = i % 2 == 0 ? tavrik({"mm", "config", "upload", "--name", name,
                                                       "--value", document(w, i)},
                                                      *homes[w])
                                             : tavrik({"mm", "config", "describe", "--name", name},
                                                      *homes[w]);
                    bool ok = r.status == 0;
                    // A read sees the worker's own last write.
                    if (ok && i % 2 == 1)
                        ok = r.out.find("\"i\": " + std::to_string(i - 1) + "\n") !=
                             std::string::npos;
                    if (!ok) {
                        ++failures;
                        problems[w] = r.out + r.err;
                    }
                }
            });
        for (auto& th : threads) th.join();
    };

    round(4);  // warm-up: connections, caches, the database's pages
    const long rssBefore = sandbox->rssKiB();
    auto start = std::chrono::steady_clock::now();
    round(kCommands);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long rssAfter = sandbox->rssKiB();
    ASSERT_EQ(failures.load(), 0) << problems[0] << problems[1] << problems[7];

    RunResult list = tavrik({"mm", "config", "list"}, *homes[0]);
    ASSERT_EQ(list.status, 0) << list.err;
    for (int w = 0; w < kWorkers; ++w) {
        EXPECT_NE(list.out.find("\"load-" + std::to_string(w) + "\""), std::string::npos);
        RunResult d =
            tavrik({"mm", "config", "describe", "--name", "load-" + std::to_string(w)}, *homes[0]);
        EXPECT_EQ(d.out, "{\n  \"worker\": " + std::to_string(w) +
                             ",\n  \"i\": " + std::to_string(kCommands - 2) + "\n}\n");
    }
    const double perSecond = kWorkers * kCommands / seconds;
    std::printf(
        "load: %d commands in %.2f s (%.1f commands/s); sandbox RSS %ld -> %ld KiB, "
        "peak %ld KiB\n",
        kWorkers * kCommands, seconds, perSecond, rssBefore, rssAfter, sandbox->peakKiB());
    RecordProperty("commands_per_second", std::to_string(perSecond));
    RecordProperty("peak_rss_kib", std::to_string(sandbox->peakKiB()));
    EXPECT_LT(rssAfter - rssBefore, 16 * 1024) << "resident memory grew under load";
}

// Killed with SIGKILL while uploads are in flight: every upload tavrik saw
// succeed is there after a restart on the same directory, and nothing of
// the cut-off ones is left behind.
TEST_F(Sandbox, KillDuringUploadsLosesNoCommittedWrite) {
    constexpr int kWorkers = 3;
    Tokens t = SignInDirect(*sandbox);
    std::vector<std::unique_ptr<TempHome>> homes;
    std::vector<std::string> archives;
    for (int w = 0; w < kWorkers; ++w) {
        homes.push_back(std::make_unique<TempHome>());
        homes.back()->writeConfig(TavrikConfig(kProject, "", t.access, kFarFuture, t.refresh));
        archives.push_back(zipLike(2 * 1024 * 1024 + 1000 * w, 100 + w));
        homes.back()->writeFile("fn.zip", archives.back());
    }
    std::atomic<bool> stop{false};
    std::atomic<int> committed{0};
    std::vector<std::vector<std::string>> done(kWorkers);  // names tavrik saw succeed
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; !stop; ++i) {
                const std::string name = "f-" + std::to_string(w) + "-" + std::to_string(i);
                RunResult r = tavrik(
                    {"mm", "function", "upload", name, homes[w]->path() + "/fn.zip"}, *homes[w]);
                if (r.status != 0) break;  // the sandbox is gone
                done[w].push_back(name);
                ++committed;
            }
        });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (committed < 6 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(sandbox->Stop(SIGKILL), 128 + SIGKILL);
    stop = true;
    for (auto& th : threads) th.join();
    ASSERT_GE(committed.load(), 6);

    ASSERT_TRUE(sandbox->Start()) << sandbox->log();
    for (int w = 0; w < kWorkers; ++w)
        for (const auto& name : done[w]) {
            SCOPED_TRACE(name);
            RunResult r = tavrik({"mm", "function", "get", name}, *homes[w]);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find(::tavrik::sandbox::tls::Sha256Hex(archives[w])),
                      std::string::npos);
        }
    // The restart swept the chunks of uploads that were cut off.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((dir + "/sandbox.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT count(*) FROM upload_chunks WHERE upload_id NOT IN "
                                 "(SELECT upload_id FROM functions)",
                                 -1, &q, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(q, 0), 0);
    sqlite3_finalize(q);
    sqlite3_close(db);
}

}  // namespace
}  // namespace tavrik::testing
