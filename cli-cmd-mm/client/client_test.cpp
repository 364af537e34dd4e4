/*
 * Tests for how the matchmaking client builds its API base URL, checks its settings and constructs
 * itself, and turns service replies into results or errors. Replies come from `testing::response`.
 * Client construction runs against a `FakePlatform` around a `FakeHttpsServer`, and whole
 * operations run through `testing::ClientOnFake`, whose service answers with a settable status and
 * body. Throughout, any body quoted in an error must pass through the redactor, while a body
 * handed back on success must stay as it was.
 */
#include "cli-cmd-mm/client/client.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli-cmd-mm/client/client_testing.h"
#include "cli-common/environments/environments.h"
#include "tests/support/fake_platform.h"

namespace tavrik::mm {
namespace {

using testing::response;

// Each case gets a fresh config with non-null credentials, so `NewMatchmakingClient` uses these
// rather than creating its own.
config::UserConfig configFor(std::string env, std::string project) {
    config::UserConfig cfg;
    cfg.Env = std::move(env);
    cfg.Project = std::move(project);
    cfg.CorvaneCredentials = std::make_shared<corvane::Credentials>();
    return cfg;
}

TEST(GenerateURL, PutsTheEnvironmentSuffixIntoTheFirstHostLabel) {
    const std::string d = "mm.example";
    struct Case {
        std::string env, project, want;
    } cases[] = {
        {"prod", "p1", "https://matchmaking." + d + "/p1/matchmaking/api/v1"},
        {"stage", "p1", "https://matchmaking-stg." + d + "/p1/matchmaking/api/v1"},
        // "dev" keeps its own suffix here; only the identity service maps it to "int".
        {"dev", "p1", "https://matchmaking-dev." + d + "/p1/matchmaking/api/v1"},
        {"staging", "p1", "https://matchmaking-staging." + d + "/p1/matchmaking/api/v1"},
        {"int", "p1", "https://matchmaking-int." + d + "/p1/matchmaking/api/v1"},
        {"prod", "my proj", "https://matchmaking." + d + "/my proj/matchmaking/api/v1"},
    };
    for (const auto& c : cases) {
        auto url = generateURL(configFor(c.env, c.project), d);
        ASSERT_TRUE(url) << c.env << ": " << url.error().message();
        EXPECT_EQ(*url, c.want) << c.env;
    }
}

// Environments must match exactly, so case and surrounding spaces make a name invalid. The error
// is wrapped with the environment name, yet `Is` still finds `ErrInvalidEnv` through the wrap.
TEST(GenerateURL, RefusesEnvironmentsOutsideTheTable) {
    for (std::string env : {"qa", "Prod", "  ", "prod "}) {
        auto url = generateURL(configFor(env, "p1"), "mm.example");
        ASSERT_FALSE(url) << "'" << env << "'";
        EXPECT_EQ(url.error().message(),
                  "generate URL for environment " + env + ": invalid environment");
        EXPECT_TRUE(url.error().Is(environments::ErrInvalidEnv));
    }
}

// The empty checks run in order, env before project, so an empty env wins even when the project is
// also empty. The value "  " passes the empty check and fails only in `generateURL`; that is where
// the three spaces after "environment" come from.
TEST(NewMatchmakingClient, ChecksSettingsBeforeTouchingTheCredentials) {
    struct Case {
        std::string env, project, want;
    } cases[] = {
        {"", "", "please provide config value for 'env'"},
        {"", "p1", "please provide config value for 'env'"},
        {"prod", "",
         "please provide config value for 'project',  project should be the Orlix project id"},
        {"  ", "p1", "generate URL for environment   : invalid environment"},
    };
    tavrik::testing::FakeHttpsServer service;
    tavrik::testing::FakePlatform fake(service);
    for (const auto& c : cases) {
        auto cfg = configFor(c.env, c.project);
        auto client = NewMatchmakingClient(fake.context(), settings::Settings{}, cfg);
        ASSERT_FALSE(client) << c.want;
        EXPECT_EQ(client.error().message(), c.want);
    }
}

// With no token in the settings, the session path is taken. The port in the domain survives into
// the base URL, and the client shares the context's redactor instance rather than holding a copy.
TEST(NewMatchmakingClient, BuildsTheAuthorizedClientForTheProject) {
    tavrik::testing::FakeHttpsServer service;
    tavrik::testing::FakePlatform fake(service);
    auto cfg = configFor("stage", "p1");
    settings::Settings s;
    s.matchmakingDomain = "mm.example:8443";
    auto client = NewMatchmakingClient(fake.context(), s, cfg);
    ASSERT_TRUE(client) << client.error().message();
    EXPECT_EQ((*client)->baseUrl, "https://matchmaking-stg.mm.example:8443/p1/matchmaking/api/v1");
    EXPECT_NE((*client)->corvaneAuthClient, nullptr);
    EXPECT_EQ((*client)->redactor, fake.context()->redactor);
    EXPECT_EQ((*client)->configBaseURL(), (*client)->baseUrl + "/Configs/");
    EXPECT_EQ((*client)->functionBaseURL(), (*client)->baseUrl + "/functions");
}

// The status must equal the expected one exactly, so a 200 where 204 was expected is an error.
// Redaction applies only to quoted error bodies. The token added below is masked, and the
// refresh_token value is masked without being added. A successful body containing the token comes
// back untouched.
TEST(HandleResponse, ReturnsTheBodyOnTheExpectedStatusElseTheStatusMessage) {
    struct Case {
        int status;
        int expected;
        std::string body;
        bool ok;
        std::string want;  // body or error message
    } cases[] = {
        {200, 200, "", true, ""},
        {200, 200, " {\"a\":1}\n", true, " {\"a\":1}\n"},
        {204, 204, "", true, ""},
        {200, 204, "body", false, "got unexpected status '200':body"},
        {400, 200, "bad id", false, "bad request returned: bad id"},
        {401, 200, "who", false, "not authorized: who"},
        {403, 200, "who", false, "not authorized: who"},
        {404, 200, "{\"e\":1}", false, "got unexpected status '404':{\"e\":1}"},
        {500, 200, "", false, "got unexpected status '500':"},
        // A body quoted in an error hides credentials; one handed back is the
        // caller's own.
        {401, 200, R"({"got":"Bearer bearer-token-7"})", false,
         R"(not authorized: {"got":"Bearer [redacted]"})"},
        {404, 200, R"({"refresh_token":"r"})", false,
         R"(got unexpected status '404':{"refresh_token":"[redacted]"})"},
        {200, 200, "bearer-token-7", true, "bearer-token-7"},
    };
    platform::Redactor redactor;
    redactor.Add("bearer-token-7");
    for (const auto& c : cases) {
        auto got = handleResponse(response(c.status, c.body), c.expected, redactor);
        ASSERT_EQ(got.ok(), c.ok) << c.status << " vs " << c.expected;
        EXPECT_EQ(c.ok ? *got : got.error().message(), c.want);
    }
}

// A 400 reply is re-indented with two spaces when it is JSON and kept as-is otherwise. An empty
// 400 body leaves only "Config Validation failed\n". Every other status, 204 included, goes
// through `handleResponse` with the impossible status -1. The password is redacted before
// indenting.
TEST(FormatCreateUpdateErrorResponse, IndentsValidationRepliesAndJudgesTheRest) {
    struct Case {
        int status;
        std::string body, want;
    } cases[] = {
        {400, "{\"name\":\"missing\"}", "Config Validation failed\n{\n  \"name\": \"missing\"\n}"},
        {400, "name is missing", "Config Validation failed\nname is missing"},
        {400, "", "Config Validation failed\n"},
        {401, "no", "not authorized: no"},
        {403, "no", "not authorized: no"},
        {500, "boom", "got unexpected status '500':boom"},
        {204, "", "got unexpected status '204':"},
        {400, R"({"password":"p"})",
         "Config Validation failed\n{\n  \"password\": \"[redacted]\"\n}"},
    };
    platform::Redactor redactor;
    for (const auto& c : cases) {
        Error err = formatCreateUpdateErrorResponse(response(c.status, c.body), redactor);
        ASSERT_TRUE(err) << c.status;
        EXPECT_EQ(err.message(), c.want) << c.status;
        // Printing streams the reply; wrapping keeps it at the end.
        std::ostringstream printed;
        // Wrapping adds "modifying config: " in front, and the streamed reply still comes last.
        wrap("modifying config", err).Print(printed);
        EXPECT_EQ(printed.str(), "modifying config: " + c.want) << c.status;
    }
}

// A service refusing a token tends to echo it: every operation quotes its
// answer through the run's redactor.
TEST(ErrorBodies, AreQuotedWithTheRunsSecretsHidden) {
    // Each operation words its failure differently: `ListConfigs` goes through `handleResponse`,
    // while functions and logs put the status and operation name before a newline and the quoted
    // body.
    testing::ClientOnFake fake;
    fake.client.redactor->Add("bearer-token-7");
    fake.service->reply.status = 401;
    fake.service->reply.body = R"({"got":"Bearer bearer-token-7"})";
    const std::string quoted = R"({"got":"Bearer [redacted]"})";
    EXPECT_EQ(fake.client.ListConfigs().error().message(), "not authorized: " + quoted);
    EXPECT_EQ(fake.client.ListFunctions().error().message(),
              "got unexpected status 401 on List\n" + quoted);
    EXPECT_EQ(fake.client.RetrieveLogs("f1", 60).error().message(),
              "got unexpected status code 401 on Logs\n" + quoted);
    // The service now answers every request with this 403 and body, so `DeleteFunction` gets its
    // own refusal text with the token masked.
    fake.service->reply.status = 403;
    fake.service->reply.body = "token bearer-token-7 may not delete";
    EXPECT_EQ(fake.client.DeleteFunction("f1").message(),
              "not authorized to issue Delete command\ntoken [redacted] may not delete");
}

// Each byte is judged on its own, so "é" becomes two escapes, one per UTF-8 byte. '%' itself is
// escaped, and "." is allowed, so ".." stays as ".." in the segment.
TEST(PathEscape, KeepsTheSegmentCharactersAndEscapesEveryOtherByte) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"cfg-1.v2_x~Z9", "cfg-1.v2_x~Z9"},
        {"$&+:=@", "$&+:=@"},
        {"a/b", "a%2Fb"},
        {"a b", "a%20b"},
        {";,?#%\"", "%3B%2C%3F%23%25%22"},
        {"!*'()[]", "%21%2A%27%28%29%5B%5D"},
        {"é", "%C3%A9"},
        {"..", ".."},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(pathEscape(c.in), c.want) << c.in;
}

// Only the listed white-space sequences are trimmed. A zero-width space is not in the table, and a
// lone trailing byte matches no sequence, so both stay. A string made only of spaces trims to
// empty.
TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {" \t\n\v\f\rx y\r\n", "x y"},
        {"\xC2\x85\xC2\xA0x\xE3\x80\x80", "x"},          // NEL, no-break space, ideographic space
        {"\xE1\x9A\x80x\xE2\x80\x8A\xE2\x80\xA9", "x"},  // ogham, hair space, paragraph sep.
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},              // zero-width space is not white space
        {"x\xC2", "x\xC2"},                              // a stray byte stays
        {" \xE2\x80\xAF \xE2\x81\x9F ", ""},
        {"", ""},
    };
    // `trimSpace` returns a view into `c.in`, which is still alive when the comparison is made.
    for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tavrik::mm
