/*
 * Drives MatchmakingService through the fixture's store, signer and clock. The tests cover tokens,
 * config validation, uploads that are stored whole or not at all, log grouping, UTF-8 handling and
 * a sweep of odd requests. The upload helper replays a multipart body in small pieces as BeginPart
 * and Data calls, then calls Finish, as a server would.
 */
#include "sandbox/matchmaking/matchmaking.h"

#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include "sandbox/testing/services.h"
#include "sandbox/tls/crypto.h"

namespace tavrik::sandbox::matchmaking {
namespace {

const std::string kApi = "/p1/matchmaking/api/v1";
// 19 bytes: the ZIP signature followed by 15 more, enough to pass every upload check.
const std::string kZip("PK\x03\x04rest-of-archive", 19);

class MatchmakingTest : public ::testing::Test, protected testing::ServiceFixture {
protected:
    // A 64-byte archive limit lets the size tests use tiny files. The token expires in an hour and
    // has no project claim, so it is good for every project.
    MatchmakingTest()
        : service(*store, testing::SharedSigner(), clock(), /*maxArchiveBytes=*/64),
          token(testing::SharedSigner().Sign({{"exp", nowMillis / 1000 + 3600}})) {}

    http::Request authed(std::string method, const std::string& sub, std::string body = "") {
        auto r = request(std::move(method), kApi + sub, std::move(body));
        r.headers.emplace_back("Authorization", "Bearer " + token);
        return r;
    }
    // value() throws when the path is not a matchmaking one, which fails the test.
    http::Response handle(const http::Request& r) { return service.Handle(r).value(); }

    // Streams `parts` (name, content type, bytes) through an upload of `name`.
    http::Response upload(
        const std::string& name,
        const std::vector<std::tuple<std::string, std::string, std::string>>& parts,
        std::size_t piece = 5) {
        auto head = authed("PUT", "/functions/" + name);
        head.headers.emplace_back("Content-Type", "multipart/form-data; boundary=x");
        head.query.emplace("implementation", "Impl");
        http::Response refusal;
        auto up = service.StartUpload(head, refusal);
        if (!up) return refusal;
        for (const auto& [part, type, bytes] : parts) {
            up->BeginPart(part, "fn.zip", type);
            // Feeding stops at the first false from Data, as the Data contract asks, but Finish is
            // still called to get the answer.
            for (std::size_t at = 0; at < bytes.size(); at += piece)
                if (!up->Data(bytes.data() + at, std::min(piece, bytes.size() - at))) break;
        }
        return up->Finish();
    }

    MatchmakingService service;
    std::string token;
};

TEST_F(MatchmakingTest, RequestsWithoutAGoodTokenAreRefused) {
    tls::TokenSigner other(std::shared_ptr<EVP_PKEY>(EVP_RSA_gen(2048), EVP_PKEY_free));
    struct Case {
        const char* label;
        std::string header;
        std::string why;
    };
    // The Basic scheme counts as no bearer token, and a token that expires at the current second
    // has already expired.
    const std::vector<Case> cases = {
        {"none", "", "missing bearer token"},
        {"basic", "Basic YTpi", "missing bearer token"},
        {"foreign key", "Bearer " + other.Sign({{"exp", nowMillis / 1000 + 60}}),
         "token was signed with an unknown key"},
        {"expired", "Bearer " + testing::SharedSigner().Sign({{"exp", nowMillis / 1000}}),
         "token has expired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto r = request("GET", kApi + "/Configs/");
        if (!c.header.empty()) r.headers.emplace_back("Authorization", c.header);
        auto out = handle(r);
        EXPECT_EQ(out.status, 401);
        EXPECT_EQ(nlohmann::json::parse(out.body)["error_description"], c.why);
    }
}

TEST_F(MatchmakingTest, ConfigurationsMustBeJSONObjects) {
    // The first PUT creates (201) and the second replaces (200); config names may contain slashes.
    EXPECT_EQ(handle(authed("PUT", "/Configs/a/b", R"({"x": 1})")).status, 201);
    EXPECT_EQ(handle(authed("PUT", "/Configs/a/b", R"( {"x": 2} )")).status, 200);
    auto got = handle(authed("GET", "/Configs/a/b"));
    EXPECT_EQ(got.body, R"( {"x": 2} )");  // kept as sent
    EXPECT_EQ(handle(authed("GET", "/Configs/")).body,
              R"([{"name":"a/b","updatedAt":"2027-01-15T08:00:00Z"}])");

    struct Case {
        std::string document;
        std::string why;
    };
    // Trailing content after the object fails at byte 4 and an empty body at byte 1; these are the
    // offsets the SAX parser reports.
    for (const auto& c :
         std::vector<Case>{{"[]", "the configuration must be a JSON object, not an array"},
                           {"12", "the configuration must be a JSON object, not a number"},
                           {"null", "the configuration must be a JSON object, not null"},
                           {"{} {}", "the configuration is not valid JSON (error at byte 4)"},
                           {"", "the configuration is not valid JSON (error at byte 1)"}}) {
        auto r = handle(authed("PUT", "/Configs/c", c.document));
        EXPECT_EQ(r.status, 400) << c.document;
        EXPECT_EQ(
            r.body,
            nlohmann::json({{"error", "invalid_config"}, {"error_description", c.why}}).dump());
    }
    // The refused PUT stored nothing.
    EXPECT_EQ(handle(authed("GET", "/Configs/c")).status, 404);
    EXPECT_EQ(handle(authed("DELETE", "/Configs/a/b")).status, 204);
    EXPECT_EQ(handle(authed("DELETE", "/Configs/a/b")).status, 404);
}

TEST_F(MatchmakingTest, UploadsAreStoredWholeOrNotAtAll) {
    auto ok = upload("fn", {{"file", "application/zip", kZip}});
    ASSERT_EQ(ok.status, 200) << ok.body;
    auto body = nlohmann::json::parse(ok.body);
    EXPECT_EQ(body["sha256"], tls::Sha256Hex(kZip));
    EXPECT_EQ(body["size"], kZip.size());
    EXPECT_EQ(body["implementation"], "Impl");
    EXPECT_EQ(**store->FunctionArchive("p1", "fn"), kZip);

    struct Case {
        const char* label;
        std::vector<std::tuple<std::string, std::string, std::string>> parts;
        int status;
    };
    // Each case fails a different check: the signature, the part's content type, the missing file
    // part, the empty file, and the size (19 + 46 = 65 bytes, over the 64 limit).
    const std::vector<Case> cases = {
        {"not a zip", {{"file", "application/zip", "PK\x05\x06-not-a-local-header"}}, 400},
        {"wrong type", {{"file", "application/octet-stream", kZip}}, 400},
        {"no file part", {{"other", "application/zip", kZip}}, 400},
        {"empty", {{"file", "application/zip", ""}}, 400},
        {"too large", {{"file", "application/zip", kZip + std::string(46, 'x')}}, 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(upload("fn", c.parts).status, c.status);
        // The function kept its archive.
        EXPECT_EQ(**store->FunctionArchive("p1", "fn"), kZip);
    }
    // A body that stops half-way keeps nothing either.
    http::Response refusal;
    // This head has no implementation parameter, and StartUpload accepts it without one.
    auto head = authed("PUT", "/functions/fn");
    head.headers.emplace_back("Content-Type", "multipart/form-data; boundary=x");
    auto cut = service.StartUpload(head, refusal);
    ASSERT_TRUE(cut);
    cut->BeginPart("file", "fn.zip", "application/zip");
    ASSERT_TRUE(cut->Data("PK\x03\x04half", 8));
    // Cancel answers 400. Resetting runs the destructor, and the stored archive is still the first
    // one.
    EXPECT_EQ(cut->Cancel().status, 400);
    cut.reset();
    EXPECT_EQ(**store->FunctionArchive("p1", "fn"), kZip);

    // 19 + 45 = 64 bytes equals the limit, which is allowed.
    EXPECT_EQ(upload("fn", {{"file", "application/zip", kZip + std::string(45, 'x')}}).status, 200);
}

TEST_F(MatchmakingTest, LogsAreGroupedByInstanceWithinTheRange) {
    // i-2 gets one line two minutes old and one at the current time; i-1 gets two lines one second
    // old.
    ASSERT_FALSE(store->AddLogLines("p1", "fn", "i-2", {"old"}, nowMillis - 120'000));
    ASSERT_FALSE(store->AddLogLines("p1", "fn", "i-1", {"a", "{\"@mt\":\"b\"}"}, nowMillis - 1000));
    ASSERT_FALSE(store->AddLogLines("p1", "fn", "i-2", {"c"}, nowMillis));

    EXPECT_EQ(handle(authed("GET", "/functions/fn/log")).body,
              R"({"logs":{"i-1":"a\n{\"@mt\":\"b\"}\n","i-2":"old\nc\n"}})");
    auto recent = authed("GET", "/functions/fn/log");
    recent.query.emplace("seconds", "60");
    // With seconds=60 the two-minute-old line drops out, so i-2 keeps only "c".
    EXPECT_EQ(handle(recent).body, R"({"logs":{"i-1":"a\n{\"@mt\":\"b\"}\n","i-2":"c\n"}})");
    // A sign is not a digit, so "-5" is refused.
    recent.query = {{"seconds", "-5"}};
    EXPECT_EQ(handle(recent).status, 400);
    // No function is named nobody, so the answer is a 404 rather than empty logs.
    EXPECT_EQ(handle(authed("GET", "/functions/nobody/log")).status, 404);
}

TEST_F(MatchmakingTest, SchemeIsCaseInsensitiveAndProjectTokensStayInTheirProject) {
    const std::int64_t exp = nowMillis / 1000 + 60;
    const auto& signer = testing::SharedSigner();
    struct Case {
        const char* label;
        std::string header;
        int status;
    };
    // The scheme name matches in any case, and any number of blanks may follow it; "Bearer " alone
    // has no token. A project claim must be the string p1, so the number 1 does not match.
    const std::vector<Case> cases = {
        {"lower case", "bearer " + token, 200},
        {"upper case, two blanks", "BEARER  " + token, 200},
        {"scheme only", "Bearer ", 401},
        {"project token", "Bearer " + signer.Sign({{"exp", exp}, {"project", "p1"}}), 200},
        {"other project", "Bearer " + signer.Sign({{"exp", exp}, {"project", "p2"}}), 401},
        {"project not text", "Bearer " + signer.Sign({{"exp", exp}, {"project", 1}}), 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto r = request("GET", kApi + "/Configs/");
        r.headers.emplace_back("Authorization", c.header);
        EXPECT_EQ(handle(r).status, c.status);
    }
}

TEST_F(MatchmakingTest, TextThatIsNotUTF8IsRefusedAndOldTextIsStillServed) {
    // \xe9 alone is not valid UTF-8, so the path is refused before any config is stored.
    EXPECT_EQ(handle(authed("PUT", "/Configs/caf\xe9", "{}")).status, 400);
    EXPECT_EQ(handle(authed("GET", "/Configs/")).body, "[]");

    auto head = authed("PUT", "/functions/fn");
    head.headers.emplace_back("Content-Type", "multipart/form-data; boundary=x");
    head.query.emplace("implementation", "Caf\xe9");
    http::Response refusal;
    // An implementation parameter that is not UTF-8 refuses the upload at its head.
    EXPECT_FALSE(service.StartUpload(head, refusal));
    EXPECT_EQ(refusal.status, 400);
    head.query.clear();
    auto up = service.StartUpload(head, refusal);
    ASSERT_TRUE(up);
    // The bad file name fails the part, so Data already reports false, and Finish answers 400 with
    // nothing stored.
    up->BeginPart("file", "caf\xe9.zip", "application/zip");
    EXPECT_FALSE(up->Data(kZip.data(), kZip.size()));
    EXPECT_EQ(up->Finish().status, 400);
    EXPECT_EQ(handle(authed("GET", "/functions")).body, "[]");

    // What an older sandbox let in is served, with U+FFFD for each bad byte.
    ASSERT_TRUE(store->PutConfig("p1", "caf\xe9", "{}", nowMillis));
    ASSERT_FALSE(store->AddLogLines("p1", "fn", "i-1", {"caf\xe9"}, nowMillis));
    // The store is written to directly, past the service's checks, so that stored text with bad
    // bytes exists to be read back.
    auto chunk = store->BeginUpload();
    ASSERT_TRUE(chunk);
    ASSERT_FALSE(store->AppendChunk(*chunk, 0, kZip));
    ASSERT_TRUE(store->CommitFunction(
        {"p1", "fn", "Impl\xff", "application/zip", "caf\xe9.zip", 19, "00", nowMillis}, *chunk));
    // The UTF-8 encoding of U+FFFD, which replaces the bad byte in answers.
    const std::string bad = "caf\xef\xbf\xbd";
    auto list = handle(authed("GET", "/Configs/"));
    EXPECT_EQ(list.status, 200);
    EXPECT_NE(list.body.find(bad), std::string::npos) << list.body;
    auto logs = handle(authed("GET", "/functions/fn/log"));
    EXPECT_EQ(logs.body, R"({"logs":{"i-1":")" + bad + R"(\n"}})");
    EXPECT_EQ(handle(authed("GET", "/functions")).status, 200);
    EXPECT_EQ(handle(authed("GET", "/functions/fn")).status, 200);
}

// Whatever a client sends, the answer is never a server error.
TEST_F(MatchmakingTest, NoRequestGetsAServerError) {
    // Each odd value serves as a name, a path segment, a body, a project, a seconds value and a
    // token. It is tried with every method, both with and without a token.
    const std::string weird[] = {"\xff", "caf\xe9", std::string("a\0b", 3), "%",
                                 "..",   "a b",     std::string(8000, 'n')};
    std::vector<http::Request> requests;
    for (const auto& w : weird) {
        for (const char* method : {"GET", "PUT", "DELETE", "POST", "PATCH"}) {
            for (const std::string& sub :
                 {"/Configs/" + w, "/functions/" + w, "/functions/" + w + "/log", "/" + w}) {
                requests.push_back(authed(method, sub, w));
                requests.push_back(request(method, "/" + w + "/matchmaking/api/v1" + sub));
            }
        }
        auto log = authed("GET", "/functions/fn/log");
        log.query.emplace("seconds", w);
        requests.push_back(log);
        auto odd = request("GET", kApi + "/Configs/");
        odd.headers.emplace_back("Authorization", "Bearer " + w);
        requests.push_back(odd);
    }
    // Twelve digits, the largest seconds value the handler accepts.
    auto huge = authed("GET", "/functions/fn/log");
    huge.query.emplace("seconds", "999999999999");
    requests.push_back(huge);
    for (const auto& r : requests) {
        auto out = service.Handle(r);
        // Paths that are not matchmaking ones get no answer and are skipped.
        if (out) {
            EXPECT_LT(out->status, 500) << r.method << " " << r.path << ": " << out->body;
        }
    }
}

}  // namespace
}  // namespace tavrik::sandbox::matchmaking
