/*
 * Checks the trace transport by wrapping a scripted inner transport that records each request it
 * receives and answers with a programmed response or failure. The fixture's traced() builds a
 * fresh trace transport around that same inner one and appends every trace write to out. Each test
 * then compares the trace text in out with what inner->sent shows went out. This lets one test
 * confirm both that values are hidden in the trace and that they reach the wire unchanged.
 */
#include "cli-common/platform/http_trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace tavrik::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Answers every request with a programmed response and keeps what it was sent
// (a streamed body read to its end).
class ScriptedTransport : public Transport {
public:
    // The copy drops its stream and holds the drained bytes in body, so tests compare plain
    // strings. A read error is returned before anything is recorded, and a zero-byte read marks
    // the end of the body.
    Result<Response> RoundTrip(Request& req) override {
        Request copy = req;
        if (req.stream) {
            copy.stream.reset();
            char buf[777];
            for (;;) {
                auto got = req.stream->read(buf, sizeof buf);
                if (!got) return got.error();
                if (*got == 0) break;
                copy.body.append(buf, *got);
            }
        }
        // The request is recorded before the failure check, so a failing exchange still appears in
        // sent.
        sent.push_back(copy);
        if (failure) return *failure;
        Response r = response;
        r.url = req.url;
        return r;
    }
    Response response;
    std::optional<Error> failure;
    std::vector<Request> sent;
};

class Trace : public ::testing::Test {
protected:
    // Each call makes a new trace transport over the same inner one. Since no redactor is passed,
    // each transport gets one of its own, so secrets seen by one call are not carried to the next.
    std::shared_ptr<Transport> traced(std::vector<std::string> secrets = {},
                                      std::size_t limit = 64 * 1024) {
        TraceOptions options;
        // Captures the fixture, so out keeps growing across calls until a test clears it.
        options.write = [this](std::string_view s) { out.append(s); };
        options.secrets = std::move(secrets);
        options.bodyLimit = limit;
        return NewTraceTransport(inner, std::move(options));
    }

    std::shared_ptr<ScriptedTransport> inner = std::make_shared<ScriptedTransport>();
    std::string out;
};

TEST_F(Trace, ShowsTheExchangeWithCredentialsHiddenAndSendsItUnchanged) {
    inner->response.status = 200;
    inner->response.statusText = "200 OK";
    inner->response.headers.Add("Content-Type", "application/json");
    inner->response.headers.Add("Set-Cookie", "session=cookie-value-1; Path=/");
    inner->response.body =
        R"({"access_token":"access-token-1","refresh_token":"refresh-token-2","expires_in":"3600"})";

    Request req;
    req.method = "POST";
    req.url = "https://id.example/v1/oauth2/token?code=query-code-3";
    req.headers.Add("Authorization", "Bearer bearer-token-4");
    req.headers.Add("Cookie", "session=cookie-value-1");
    req.headers.Add("Content-Type", "application/x-www-form-urlencoded");
    req.body =
        "client_id=qvn_cli&grant_type=authorization_code&code=form-code-5&code_verifier="
        "verifier-6";
    auto resp = traced()->RoundTrip(req);
    ASSERT_TRUE(resp.ok());

    // The query's code, the form's code and code_verifier are hidden, while client_id, grant_type
    // and the Content-Type header stay visible. A lone ">" line separates the headers from the
    // body.
    EXPECT_THAT(out, HasSubstr("> POST https://id.example/v1/oauth2/token?code=[redacted]\n"
                               "> Authorization: [redacted]\n"
                               "> Cookie: [redacted]\n"
                               "> Content-Type: application/x-www-form-urlencoded\n"
                               ">\n"
                               "client_id=qvn_cli&grant_type=authorization_code&code=[redacted]"
                               "&code_verifier=[redacted]\n"));
    // The response headers follow the elapsed-time part of the status line. Only the token fields
    // are hidden; expires_in stays readable.
    EXPECT_THAT(out, HasSubstr(" ms)\n< Content-Type: application/json\n"
                               "< Set-Cookie: [redacted]\n<\n"
                               R"({"access_token":"[redacted]","refresh_token":"[redacted]",)"
                               R"("expires_in":"3600"})"));
    // Only the text up to the opening parenthesis is matched, because the elapsed time varies from
    // run to run.
    EXPECT_THAT(out, HasSubstr("< 200 OK ("));
    for (const char* secret : {"cookie-value-1", "access-token-1", "refresh-token-2",
                               "query-code-3", "bearer-token-4", "form-code-5", "verifier-6"})
        EXPECT_THAT(out, Not(HasSubstr(secret))) << secret;

    // The wire and the caller see the real values.
    ASSERT_EQ(inner->sent.size(), 1u);
    // The inner transport and the caller get the original URL, body, Authorization header and
    // response body.
    EXPECT_EQ(inner->sent[0].url, req.url);
    EXPECT_EQ(inner->sent[0].body, req.body);
    EXPECT_EQ(inner->sent[0].headers.Get("Authorization"), "Bearer bearer-token-4");
    EXPECT_EQ(resp->body, inner->response.body);
}

// old-refresh-1 first appears as a form value in the request body and is hidden again when the
// response repeats it. handed-in-token comes from the options and is hidden in both the URL and
// the response.
TEST_F(Trace, HidesGivenAndSeenSecretsWhereverTheyTurnUpAgain) {
    auto transport = traced({"handed-in-token"});
    inner->response.statusText = "400 Bad Request";
    inner->response.headers.Add("Content-Type", "text/plain");
    inner->response.body = "refresh token old-refresh-1 is unknown; try handed-in-token";
    Request req;
    req.method = "POST";
    req.url = "https://id.example/token?note=handed-in-token";
    req.headers.Add("Content-Type", "application/x-www-form-urlencoded");
    req.body = "refresh_token=old-refresh-1";
    ASSERT_TRUE(transport->RoundTrip(req).ok());
    EXPECT_THAT(out, Not(HasSubstr("old-refresh-1")));
    EXPECT_THAT(out, Not(HasSubstr("handed-in-token")));
    EXPECT_THAT(out, HasSubstr("refresh token [redacted] is unknown; try [redacted]"));
}

TEST_F(Trace, CutsLongBodiesAndOnlySizesBinaryOnes) {
    inner->response.statusText = "200 OK";
    inner->response.headers.Add("Content-Type", "text/plain");
    inner->response.body = std::string(100, 'x');
    Request req;
    req.url = "https://mm.example/log";
    // With a limit of 64, the 100-byte body shows 64 bytes followed by "[36 more bytes]" (100 - 64
    // = 36).
    ASSERT_TRUE(traced({}, 64)->RoundTrip(req).ok());
    EXPECT_THAT(out, HasSubstr("<\n" + std::string(64, 'x') + "\n[36 more bytes]\n"));
    EXPECT_THAT(out, Not(HasSubstr(std::string(65, 'x'))));

    out.clear();
    // Set replaces the header added above. The 24-byte body (4 + 20) is shown only by its size and
    // content type.
    inner->response.headers.Set("Content-Type", "application/zip");
    inner->response.body = std::string("PK\x03\x04", 4) + std::string(20, '\0');
    ASSERT_TRUE(traced()->RoundTrip(req).ok());
    EXPECT_THAT(out, HasSubstr("<\n[24 bytes of application/zip]\n"));
}

// A secret that an answer echoes across the cut is hidden before the cut, so
// that no part of it shows, however the answer writes it.
TEST_F(Trace, HidesASecretEchoedAcrossTheCut) {
    // Grows "tok-" with letters a, b, c… until it is 74 characters long, so token.substr(4, 3) is
    // "abc".
    std::string token = "tok-";
    for (int i = 0; token.size() < 74; ++i) token += static_cast<char>('a' + i % 26);
    const std::string escaped = "\\u0074" + token.substr(1);  // "t" written as \u0074
    constexpr std::size_t limit = 64 * 1024;
    for (const std::string& echo : {token, escaped}) {
        for (std::size_t shownBefore : {3u, 16u, 70u}) {
            SCOPED_TRACE(echo.substr(0, 6) + " cut after " + std::to_string(shownBefore));
            out.clear();
            inner->response.statusText = "401 Unauthorized";
            inner->response.headers.Set("Content-Type", "application/json");
            // The prefix {"detail":" is 11 characters, so the echo starts at offset limit -
            // shownBefore. That puts its first shownBefore characters inside the cut.
            const std::string lead(limit - shownBefore - 11, 'x');
            inner->response.body = R"({"detail":")" + lead + echo + R"( is not valid"})";
            Request req;
            req.url = "https://mm.example/Configs/";
            req.headers.Add("Authorization", "Bearer " + token);
            ASSERT_TRUE(traced()->RoundTrip(req).ok());
            EXPECT_THAT(out, Not(HasSubstr(token.substr(0, 3))));
            EXPECT_THAT(out, Not(HasSubstr(token.substr(4, 3))));
            const std::string shown = R"({"detail":")" + lead + "[redacted] is not valid\"}";
            // After redaction the body is limit - shownBefore + 25 bytes long (11 + lead + 10 for
            // "[redacted]" + 15 for the tail). With shownBefore 3 that gives "[22 more bytes]",
            // with 16 "[9 more bytes]", and with 70 the whole body fits.
            const std::string expected =
                shown.size() <= limit ? shown + "\n"
                                      : shown.substr(0, limit) + "\n[" +
                                            std::to_string(shown.size() - limit) + " more bytes]\n";
            EXPECT_THAT(out, HasSubstr("<\n" + expected));
        }
    }
}

// A body that only a stream can give, as an upload sends it.
std::shared_ptr<BodyStream> streamOf(const std::string& body) {
    // The read and rewind lambdas share pos, so a rewind makes the next read start from the first
    // byte again.
    auto pos = std::make_shared<std::size_t>(0);
    auto s = std::make_shared<BodyStream>();
    s->length = static_cast<std::int64_t>(body.size());
    s->read = [body, pos](char* buf, std::size_t n) -> Result<std::size_t> {
        // Clamps the read to what remains. Once pos reaches the end, take is 0, which readers
        // treat as the end of the stream.
        std::size_t take = std::min(n, body.size() - *pos);
        std::memcpy(buf, body.data() + *pos, take);
        *pos += take;
        return take;
    };
    s->rewind = [pos] {
        *pos = 0;
        return Error();
    };
    return s;
}

TEST_F(Trace, ShowsAnUploadsPartHeadersAndFileSizeButNeverItsBytes) {
    const std::string file = "FILEBYTES-" + std::string(5000, 'z');
    const std::string body =
        "--b0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"fn.zip\"\r\n"
        "Content-Type: application/zip\r\n\r\n" +
        file + "\r\n--b0undary--\r\n";
    inner->response.statusText = "201 Created";
    Request req;
    req.method = "POST";
    req.url = "https://mm.example/functions";
    req.headers.Add("Content-Type", "multipart/form-data; boundary=b0undary");
    req.stream = streamOf(body);
    auto original = req.stream;
    ASSERT_TRUE(traced()->RoundTrip(req).ok());

    // The part headers are shown with CRLF turned into LF. The file content, 10 + 5000 = 5010
    // bytes, is replaced by its size.
    EXPECT_THAT(out,
                HasSubstr(">\n--b0undary\n"
                          "Content-Disposition: form-data; name=\"file\"; filename=\"fn.zip\"\n"
                          "Content-Type: application/zip\n"
                          "\n[5010 bytes of file content]\n--b0undary--\n"));
    EXPECT_THAT(out, Not(HasSubstr("FILEBYTES")));
    ASSERT_EQ(inner->sent.size(), 1u);
    // The trace drains the stream only for display; the inner transport still receives every byte
    // of the multipart body.
    EXPECT_EQ(inner->sent[0].body, body);
    // The caller keeps its own stream (a redirect rewinds and sends it again).
    EXPECT_EQ(req.stream, original);

    // Anything else streamed is only sized.
    out.clear();
    // With a content type that is not multipart, the 9-byte "raw-bytes" stream is shown only as
    // its length.
    req.headers.Set("Content-Type", "application/octet-stream");
    req.stream = streamOf("raw-bytes");
    ASSERT_TRUE(traced()->RoundTrip(req).ok());
    EXPECT_THAT(out, HasSubstr(">\n[streamed body of 9 bytes]\n"));
    EXPECT_THAT(out, Not(HasSubstr("raw-bytes")));
}

// The request lines are still traced, then a "* failed after N ms: message" line. The inner
// transport's error reaches the caller with its message unchanged.
TEST_F(Trace, ReportsAFailureAndPassesItOn) {
    inner->failure = Error("no data received for 2 s");
    Request req;
    req.url = "https://mm.example/x";
    auto resp = traced()->RoundTrip(req);
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().message(), "no data received for 2 s");
    EXPECT_THAT(out, HasSubstr("> GET https://mm.example/x\n>\n* failed after "));
    EXPECT_THAT(out, HasSubstr(" ms: no data received for 2 s\n"));
}

}  // namespace
}  // namespace tavrik::platform
