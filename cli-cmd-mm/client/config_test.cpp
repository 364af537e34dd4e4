/*
 * Table-driven tests of the configuration calls against the in-memory FakeService, plus one run
 * through an HTTP transport to a fake matchmaking server. Each case builds a fresh ClientOnFake,
 * so the recorded requests start empty. It then runs one operation and checks either the single
 * recorded request or the result, folded by of() into an ok flag and a text. The tables cover each
 * call's method and URL, the body and Content-Type of an upload, refusal of blank documents, the
 * wording for each status, and the wording of transport failures.
 */
#include <gtest/gtest.h>

#include "cli-cmd-mm/client/client.h"
#include "cli-cmd-mm/client/client_testing.h"
#include "tests/support/fake_matchmaking.h"
#include "tests/support/fake_platform.h"

namespace tavrik::mm {
namespace {

using testing::ClientOnFake;
using testing::kBase;

// What a configuration operation returned, in one shape for the tables.
struct Outcome {
    bool ok;
    std::string text;  // result text, or the error message
};

using Op = std::function<Outcome(MatchmakingClient&)>;

// A successful Result becomes its value; a failed one becomes its error message.
Outcome of(const Result<std::string>& r) {
    return r ? Outcome{true, *r} : Outcome{false, r.error().message()};
}
// An Error that is set means failure; an empty one counts as success with no text.
Outcome of(const Error& e) {
    return e ? Outcome{false, e.message()} : Outcome{true, ""};
}

// Each Op uses the fixed name cfg1. The upload Op sends a small non-blank JSON document so that it
// gets past the blank check.
const Op list = [](MatchmakingClient& c) { return of(c.ListConfigs()); };
const Op describe = [](MatchmakingClient& c) { return of(c.DescribeConfig("cfg1")); };
const Op upload = [](MatchmakingClient& c) {
    return of(c.CreateOrUpdateConfig("cfg1", "{\"a\":1}"));
};
const Op remove = [](MatchmakingClient& c) { return of(c.DeleteConfig("cfg1")); };

TEST(ConfigOperations, SendTheirRequestsToTheConfigsPath) {
    struct Case {
        const char* what;
        Op op;
        std::string method, url;
    } cases[] = {
        // The listing keeps the trailing slash.
        {"list", list, "GET", std::string(kBase) + "/Configs/"},
        {"describe", describe, "GET", std::string(kBase) + "/Configs/cfg1"},
        {"describe escaped", [](MatchmakingClient& c) { return of(c.DescribeConfig("a/b c")); },
         "GET", std::string(kBase) + "/Configs/a%2Fb%20c"},
        {"delete", remove, "DELETE", std::string(kBase) + "/Configs/cfg1"},
        {"delete escaped", [](MatchmakingClient& c) { return of(c.DeleteConfig("x?y#z")); },
         "DELETE", std::string(kBase) + "/Configs/x%3Fy%23z"},
    };
    for (const auto& c : cases) {
        ClientOnFake f;
        // The status is set so that each call takes its success path. Only the request is checked,
        // not the outcome.
        f.service->reply.status = c.method == "DELETE" ? 204 : 200;
        c.op(f.client);
        ASSERT_EQ(f.service->seen.size(), 1u) << c.what;
        EXPECT_EQ(f.only().method, c.method) << c.what;
        EXPECT_EQ(f.only().url, c.url) << c.what;
        // Of the config calls, only the PUT carries a body and a Content-Type, so none of these
        // cases may send either.
        EXPECT_EQ(f.only().body, "") << c.what;
        EXPECT_FALSE(f.only().headers.Has("Content-Type")) << c.what;
    }
}

TEST(ConfigOperations, CreateOrUpdateSendsTheDocumentUnchangedAsJSON) {
    ClientOnFake f;
    // The surrounding blank lines and spaces must arrive untouched, which proves that the document
    // is checked trimmed but sent as is.
    const std::string doc = "\n\n  {\"name\": \"cfg 1\"}\n \n";
    auto r = f.client.CreateOrUpdateConfig("cfg 1", doc);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(f.service->seen.size(), 1u);
    EXPECT_EQ(f.only().method, "PUT");
    // The space in the name is path-escaped as %20.
    EXPECT_EQ(f.only().url, std::string(kBase) + "/Configs/cfg%201");
    EXPECT_EQ(f.only().headers.Get("Content-Type"), "application/json");
    EXPECT_EQ(f.only().body, doc);
}

TEST(ConfigOperations, CreateOrUpdateRefusesABlankDocumentWithoutARequest) {
    // The third document mixes control whitespace with non-ASCII bytes; the expected refusal shows
    // that trimSpace treats them as blank too.
    for (std::string doc : {"", " \n\n \t", "\r\n\xC2\xA0\xC2\x85\v\f"}) {
        ClientOnFake f;
        auto r = f.client.CreateOrUpdateConfig("cfg1", doc);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "config cannot be empty");
        // A refused document records no request at all.
        EXPECT_TRUE(f.service->seen.empty());
    }
}

TEST(ConfigOperations, JudgeEachStatus) {
    struct Case {
        const char* what;
        Op op;
        int status;
        std::string body;
        Outcome want;
    } cases[] = {
        {"list ok", list, 200, "[{\"a\":1}]", {true, "[{\"a\":1}]"}},
        {"list 400", list, 400, "why", {false, "bad request returned: why"}},
        {"list 401", list, 401, "who", {false, "not authorized: who"}},
        {"list 500", list, 500, "x", {false, "got unexpected status '500':x"}},
        {"describe ok empty", describe, 200, "", {true, ""}},
        {"describe 403", describe, 403, "who", {false, "not authorized: who"}},
        {"describe 404",
         describe,
         404,
         "{\"e\":\"nf\"}",
         {false, "got unexpected status '404':{\"e\":\"nf\"}"}},
        {"upload 200", upload, 200, "ignored", {true, ""}},
        {"upload 201", upload, 201, "ignored", {true, ""}},
        {"upload 204", upload, 204, "", {false, "got unexpected status '204':"}},
        {"upload 400 json",
         upload,
         400,
         "{\"errors\":[\"x\"]}",
         {false, "Config Validation failed\n{\n  \"errors\": [\n    \"x\"\n  ]\n}"}},
        {"upload 400 text", upload, 400, "bad", {false, "Config Validation failed\nbad"}},
        {"upload 403", upload, 403, "who", {false, "not authorized: who"}},
        {"upload 500", upload, 500, "x", {false, "got unexpected status '500':x"}},
        {"delete 204", remove, 204, "dropped", {true, ""}},
        {"delete 200", remove, 200, "", {false, "got unexpected status '200':"}},
        {"delete 400", remove, 400, "b", {false, "bad request returned: b"}},
        {"delete 401", remove, 401, "b", {false, "not authorized: b"}},
    };
    for (const auto& c : cases) {
        ClientOnFake f;
        // An empty failure makes FakeService answer with this status and body instead of failing
        // the transport.
        f.service->reply = {c.status, c.body, ""};
        Outcome got = c.op(f.client);
        EXPECT_EQ(got.ok, c.want.ok) << c.what;
        EXPECT_EQ(got.text, c.want.text) << c.what;
        // Each case, whatever its status, makes exactly one request.
        EXPECT_EQ(f.service->seen.size(), 1u) << c.what;
    }
}

TEST(ConfigOperations, WordTransportFailuresEachInTheirOwnWay) {
    // Each expected message is the prefix, then the transport error as the client words it (verb,
    // quoted URL and reason), then a trailing newline.
    const std::string url = std::string(kBase) + "/Configs/";
    struct Case {
        Op op;
        std::string want;
    } cases[] = {
        {list, "Error while listing config: Get \"" + url + "\": connection refused\n"},
        {describe, "Error while describing config: Get \"" + url + "cfg1\": connection refused\n"},
        {upload, "Error while uploading config: Put \"" + url + "cfg1\": connection refused\n"},
        {remove, "Error while deleting config: Delete \"" + url + "cfg1\": connection refused\n"},
    };
    for (const auto& c : cases) {
        ClientOnFake f;
        // FakeService still records the request, then returns this reason as a transport failure.
        f.service->reply.failure = "connection refused";
        Outcome got = c.op(f.client);
        EXPECT_FALSE(got.ok);
        EXPECT_EQ(got.text, c.want);
    }
}

// Through an HTTP transport: the document goes out with its length, not in
// chunks, and the escaped id arrives as escaped.
TEST(CreateOrUpdateConfigOverHTTP, SendsTheDocumentWithItsLength) {
    // This test goes through real HTTP handling via InProcessTransport to a FakeMatchmaking server
    // for project p1.
    tavrik::testing::FakeMatchmaking service("p1");
    // The route is registered in escaped form, matching the escaped target checked below.
    service.On("PUT", "/Configs/a%2Fb", tavrik::testing::Reply::Json(201, ""));
    MatchmakingClient client(
        std::make_shared<platform::Client>(
            std::make_shared<tavrik::testing::InProcessTransport>(service.server())),
        service.baseURL());

    const std::string doc = "\n{\"name\": \"a/b\"}\n";
    auto r = client.CreateOrUpdateConfig("a/b", doc);
    ASSERT_TRUE(r) << r.error().message();
    auto seen = service.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/p1/matchmaking/api/v1/Configs/a%2Fb");
    EXPECT_EQ(seen[0].body, doc);
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    // The length header equals the document size and no Transfer-Encoding is set, so the body is
    // not sent chunked.
    EXPECT_EQ(seen[0].header("Content-Length"), std::to_string(doc.size()));
    EXPECT_FALSE(seen[0].hasHeader("Transfer-Encoding"));
}

}  // namespace
}  // namespace tavrik::mm
