/*
 * Tests the match-function calls and the multipart form stream, mostly against FakeService and
 * once through an HTTP transport with an archive of at least 300,000 bytes. Uploads read a
 * temporary file written from kArchive and opened through stdio. The body sent is compared byte
 * for byte with expectedBody, built from the boundary read back out of Content-Type. Further tests
 * cover the caller's read position, naming from the open file, an empty file, rewinding, a
 * shrinking file, quote escaping, the implementation query, and the status and transport-failure
 * wording of each operation.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "cli-cmd-mm/client/client.h"
#include "cli-cmd-mm/client/client_testing.h"
#include "cli-common/platform/http.h"
#include "tests/support/fake_matchmaking.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_dir.h"

namespace tavrik::mm {
namespace {

using tavrik::testing::TempDir;
using testing::ClientOnFake;
using testing::kBase;

// The functions endpoint under the fake base URL.
const std::string kFunctions = std::string(kBase) + "/functions";

// A ZIP local-file signature followed by bytes that include NULs and CRLFs, so
// that any text handling of the archive shows.
const std::string kArchive = std::string("PK\x03\x04\x14\x00\x00\x00", 8) + "\r\n--\r\nrest\x00end";

// Owns a stdio handle opened in binary mode and closes it on destruction; f is null if the open
// failed.
struct OpenFile {
    explicit OpenFile(const std::string& path) : f(std::fopen(path.c_str(), "rb")) {}
    ~OpenFile() {
        if (f) std::fclose(f);
    }
    std::FILE* f;
};

// The complete body an upload should produce, with the field name fixed as "file".
std::string expectedBody(const std::string& boundary, const std::string& filename,
                         const std::string& type, const std::string& content) {
    return "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"file\"; filename=\"" +
           filename + "\"\r\n" + "Content-Type: " + type + "\r\n" + "\r\n" + content + "\r\n--" +
           boundary + "--\r\n";
}

// Reads the boundary back out of the recorded Content-Type; it yields an empty string when the
// prefix is absent, so the later comparisons fail instead of crashing.
std::string boundaryOf(const testing::Seen& s) {
    const std::string prefix = "multipart/form-data; boundary=";
    std::string ct = s.headers.Get("Content-Type");
    return ct.rfind(prefix, 0) == 0 ? ct.substr(prefix.size()) : "";
}

TEST(UploadFunction, SendsOneFilePartByteForByte) {
    TempDir dir;
    // Quotes and backslashes in the name are escaped; the directory is not sent.
#ifdef _WIN32
    // Windows names hold no quotes, and a backslash separates elements there.
    const std::string name = "my odd name.zip", sent = name;
#else
    // On POSIX the quote and backslash in the name must arrive backslash-escaped in the filename
    // parameter.
    const std::string name = "my \"odd\\ name.zip", sent = "my \\\"odd\\\\ name.zip";
#endif
    // writeFile returns the full path, so the test also shows that the directory part is stripped.
    const std::string path = dir.writeFile(name, kArchive);
    OpenFile file(path);
    ClientOnFake f;
    f.service->reply.body = "{\"ok\":true}";

    auto r = f.client.UploadFunction("f1", "", file.f, path);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "{\"ok\":true}");
    ASSERT_EQ(f.service->seen.size(), 1u);
    const auto& s = f.only();
    EXPECT_EQ(s.method, "PUT");
    EXPECT_EQ(s.url, kFunctions + "/f1");
    const std::string boundary = boundaryOf(s);
    // 60 hex characters is the encoding of the 30 random bytes.
    EXPECT_TRUE(std::regex_match(boundary, std::regex("[0-9a-f]{60}"))) << boundary;
    EXPECT_EQ(s.body, expectedBody(boundary, sent, "application/zip", kArchive));
    EXPECT_TRUE(s.streamed);
    // The announced stream length must equal the bytes actually read out.
    EXPECT_EQ(s.announcedLength, static_cast<std::int64_t>(s.body.size()));

    // A second upload draws a new boundary.
    std::fseek(file.f, 0, SEEK_SET);
    // The file is rewound before this second upload; the test only checks that a new boundary is
    // drawn.
    ASSERT_TRUE(f.client.UploadFunction("f1", "", file.f, path));
    EXPECT_NE(boundaryOf(f.service->seen.at(1)), boundary);
}

TEST(UploadFunction, SendsTheFileFromTheCallersReadPosition) {
    TempDir dir;
    const std::string path = dir.writeFile("f.zip", kArchive);
    OpenFile file(path);
    // Read through stdio, so that its buffer runs ahead of the position.
    char first[4];
    // Reading through stdio moves the caller's position to 4 while the stdio buffer has likely
    // read further, so the upload must start at byte 4, not at the descriptor's offset.
    ASSERT_EQ(std::fread(first, 1, 4, file.f), 4u);
    ClientOnFake f;

    // The type is still application/zip even though the content sent begins after the signature.
    ASSERT_TRUE(f.client.UploadFunction("f1", "", file.f, path));
    // Sniffing looks at the start of the file whatever the position.
    EXPECT_EQ(f.only().body,
              expectedBody(boundaryOf(f.only()), "f.zip", "application/zip", kArchive.substr(4)));
}

TEST(UploadFunction, NamesTheFileAfterTheOpenFileWhenNoPathIsGiven) {
    TempDir dir;
    const std::string path = dir.writeFile("archive.zip", kArchive);
    OpenFile file(path);
    ClientOnFake f;
    // Called without a file name, so the name comes from the open descriptor's path.
    ASSERT_TRUE(f.client.UploadFunction("f1", "", file.f));
    EXPECT_NE(f.only().body.find("; filename=\"archive.zip\"\r\n"), std::string::npos);
}

TEST(UploadFunction, SendsNothingForAnEmptyFile) {
    TempDir dir;
    const std::string path = dir.writeFile("empty.zip", "");
    OpenFile file(path);
    ClientOnFake f;
    // The failure comes from sniffing zero bytes, before any request, so nothing is recorded.
    auto r = f.client.UploadFunction("f1", "impl", file.f, path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "can't determine content type from 0 length buffer");
    EXPECT_TRUE(f.service->seen.empty());
}

TEST(FormFile, StreamCanBeReadAgainAfterARewind) {
    TempDir dir;
    const std::string path = dir.writeFile("f.zip", kArchive);
    OpenFile file(path);
    // Builds the form directly, with an in-process random source.
    auto form = createFormFile(*tavrik::testing::NewInProcessCrypto(), "file", file.f, path);
    ASSERT_TRUE(form) << form.error().message();
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    auto stream = form->stream(
        [&](std::int64_t sent, std::int64_t total) { progress.emplace_back(sent, total); });
    // Reads 5 bytes at a time, so reads cross the head, file and tail boundaries.
    auto readAll = [&] {
        std::string out;
        char buf[5];
        for (;;) {
            auto n = stream->read(buf, sizeof buf);
            EXPECT_TRUE(n);
            if (!n || *n == 0) return out;
            out.append(buf, *n);
        }
    };
    char buf[50];
    // A partial read comes first, so the rewind has a non-zero position to undo; an empty Error
    // from rewind means success.
    ASSERT_TRUE(stream->read(buf, sizeof buf));
    ASSERT_FALSE(stream->rewind());
    // The rewind itself reports progress of (0, size).
    EXPECT_EQ(progress.back(), std::make_pair(std::int64_t{0}, form->size()));
    const std::string body = readAll();
    EXPECT_EQ(body, expectedBody(form->boundary, "f.zip", "application/zip", kArchive));
    EXPECT_EQ(static_cast<std::int64_t>(body.size()), form->size());
    // The last report, from the read that returns 0, is (size, size).
    EXPECT_EQ(progress.back(), std::make_pair(form->size(), form->size()));
}

TEST(FormFile, StreamFailsWhenTheFileShrinksRatherThanSendingTooLittle) {
    TempDir dir;
    const std::string path = dir.writeFile("f.zip", kArchive);
    OpenFile file(path);
    auto form = createFormFile(*tavrik::testing::NewInProcessCrypto(), "file", file.f, path);
    ASSERT_TRUE(form);
    // The file is cut to 4 bytes after the form recorded its full length.
    std::filesystem::resize_file(path, 4);
    auto stream = form->stream();
    // The buffer is sized for the whole body, so one read runs into the file part and finds its
    // end early.
    std::vector<char> buf(static_cast<std::size_t>(form->size()));
    auto n = stream->read(buf.data(), buf.size());
    ASSERT_FALSE(n);
    EXPECT_NE(n.error().message().find("shrank"), std::string::npos) << n.error().message();
}

TEST(EscapeQuotes, EscapesBackslashesAndQuotesInOnePass) {
    EXPECT_EQ(escapeQuotes("plain.zip"), "plain.zip");
    EXPECT_EQ(escapeQuotes("a\"b"), "a\\\"b");
    EXPECT_EQ(escapeQuotes("a\\b"), "a\\\\b");
    // The two-character input backslash, quote becomes four characters: each is prefixed with a
    // backslash.
    EXPECT_EQ(escapeQuotes("\\\""), "\\\\\\\"");
}

TEST(BuildFunctionURL, AddsTheTrimmedImplementationAsAQuery) {
    struct Case {
        std::string name, implementation, want;
        bool warns;
    } cases[] = {
        {"f1", "", kFunctions + "/f1", false},
        {"f1", " MyImpl\t", kFunctions + "/f1?implementation=MyImpl", false},
        {"f1", "My Impl", kFunctions + "/f1?implementation=My+Impl", false},
        {"f1", "a&b=c/\xC3\xA9", kFunctions + "/f1?implementation=a%26b%3Dc%2F%C3%A9", false},
        {"f1", " \t\xC2\xA0", kFunctions + "/f1", true},
        // A query the name brings along is kept, sorted, with the key replaced.
        {"f1?z=1&implementation=old", "new", kFunctions + "/f1?implementation=new&z=1", false},
    };
    // Each case gets a fresh client and captures stderr, to check whether the warning was logged.
    for (const auto& c : cases) {
        ClientOnFake f;
        ::testing::internal::CaptureStderr();
        auto url = f.client.buildFunctionURL(c.name, c.implementation);
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(url) << c.implementation << ": " << url.error().message();
        EXPECT_EQ(*url, c.want);
        if (c.warns) {
            // The logger prefixes the warning with a date and time, hence the pattern rather than
            // an exact match.
            EXPECT_TRUE(std::regex_match(
                err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d WARNING: The function )"
                                R"(implementation was not sent, it was found empty after )"
                                R"(trimming\n)")))
                << err;
        } else {
            EXPECT_EQ(err, "") << c.implementation;
        }
    }
}

TEST(BuildFunctionURL, ReturnsTheParseFailureForAnUnparsableURL) {
    ClientOnFake f;
    // The name is not escaped, so "%zz" reaches URL parsing, and the parse error is returned
    // unchanged.
    auto url = f.client.buildFunctionURL("f%zz", "impl");
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().message(),
              "parse \"" + kFunctions + "/f%zz\": invalid URL escape \"%zz\"");
}

TEST(UploadFunction, SendsTheImplementationWithTheUpload) {
    TempDir dir;
    const std::string path = dir.writeFile("f.zip", kArchive);
    OpenFile file(path);
    ClientOnFake f;
    // The implementation is trimmed, and its inner space is encoded as "+" in the query.
    ASSERT_TRUE(f.client.UploadFunction("f1", " My Impl ", file.f, path));
    EXPECT_EQ(f.only().url, kFunctions + "/f1?implementation=My+Impl");
}

// What a match function operation returned, in one shape for the tables.
struct Outcome {
    bool ok;
    std::string text;
};
using Op = std::function<Outcome(MatchmakingClient&)>;

Outcome of(const Result<std::string>& r) {
    return r ? Outcome{true, *r} : Outcome{false, r.error().message()};
}
Outcome of(const Error& e) {
    return e ? Outcome{false, e.message()} : Outcome{true, ""};
}

// Writes a fresh archive file for each test; the Ops are members so that upload can reach the open
// file.
class FunctionStatuses : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.writeFile("f.zip", kArchive);
        file_ = std::make_unique<OpenFile>(path_);
    }
    Op list = [](MatchmakingClient& c) { return of(c.ListFunctions()); };
    Op get = [](MatchmakingClient& c) { return of(c.GetFunction("f1")); };
    Op remove = [](MatchmakingClient& c) { return of(c.DeleteFunction("f1")); };
    Op upload = [this](MatchmakingClient& c) {
        // Rewinding lets each case send the whole file, whatever earlier reads did to the
        // position.
        std::fseek(file_->f, 0, SEEK_SET);
        return of(c.UploadFunction("f1", "", file_->f, path_));
    };

    TempDir dir_;
    std::string path_;
    std::unique_ptr<OpenFile> file_;
};

TEST_F(FunctionStatuses, SendTheirRequestsToTheFunctionsPath) {
    struct Case {
        Op op;
        std::string method, url;
    } cases[] = {
        {list, "GET", kFunctions},  // no trailing slash
        {get, "GET", kFunctions + "/f1"},
        {remove, "DELETE", kFunctions + "/f1"},
        {[](MatchmakingClient& c) { return of(c.GetFunction(" f 1 ")); }, "GET",
         kFunctions + "/%20f%201%20"},
    };
    for (const auto& c : cases) {
        ClientOnFake f;
        // Results are not checked here, only the single request each case sends.
        c.op(f.client);
        ASSERT_EQ(f.service->seen.size(), 1u) << c.url;
        EXPECT_EQ(f.only().method, c.method);
        EXPECT_EQ(f.only().url, c.url);
        EXPECT_EQ(f.only().body, "");
    }
}

TEST_F(FunctionStatuses, AreJudgedByEachOperation) {
    struct Case {
        const char* what;
        Op op;
        int status;
        std::string body;
        Outcome want;
    } cases[] = {
        {"list 200", list, 200, "[]", {true, "[]"}},
        {"list 401", list, 401, "b", {false, "got unexpected status 401 on List\nb"}},
        {"list 403", list, 403, "b", {false, "not authorized to issue List command\nb"}},
        {"list 404", list, 404, "b", {false, "got unexpected status 404 on List\nb"}},
        {"get 200", get, 200, "{}", {true, "{}"}},
        {"get 400", get, 400, "b", {false, "got unexpected status 400 on Get\nb"}},
        {"get 403", get, 403, "b", {false, "not authorized to issue Get command\nb"}},
        {"get 404", get, 404, "{\"detail\":\"x\"}", {false, "f1 was not found"}},
        {"upload 200", upload, 200, "{\"id\":1}", {true, "{\"id\":1}"}},
        {"upload 201", upload, 201, "b", {false, "got unexpected status 201 on Upload\nb"}},
        {"upload 400", upload, 400, "b", {false, "bad request returned on Upload\nb"}},
        {"upload 401", upload, 401, "b", {false, "got unexpected status 401 on Upload\nb"}},
        {"upload 403", upload, 403, "b", {false, "not authorized to issue Upload command\nb"}},
        {"delete 204", remove, 204, "", {true, ""}},
        {"delete 200", remove, 200, "b", {false, "got unexpected status code 200 on Delete\nb"}},
        {"delete 404", remove, 404, "", {false, "got unexpected status code 404 on Delete\n"}},
        {"delete 403", remove, 403, "b", {false, "not authorized to issue Delete command\nb"}},
    };
    for (const auto& c : cases) {
        ClientOnFake f;
        // An empty failure makes the fake answer with this status and body.
        f.service->reply = {c.status, c.body, ""};
        Outcome got = c.op(f.client);
        EXPECT_EQ(got.ok, c.want.ok) << c.what;
        EXPECT_EQ(got.text, c.want.text) << c.what;
    }
}

// List and Get return the transport error unchanged, while Upload and Delete add their own prefix.
TEST_F(FunctionStatuses, TransportFailuresAreWordedPerOperation) {
    struct Case {
        Op op;
        std::string want;
    } cases[] = {
        {list, "Get \"" + kFunctions + "\": no route"},
        {get, "Get \"" + kFunctions + "/f1\": no route"},
        {upload, "error while uploading function: Put \"" + kFunctions + "/f1\": no route"},
        {remove, "error deleting function: Delete \"" + kFunctions + "/f1\": no route"},
    };
    for (const auto& c : cases) {
        ClientOnFake f;
        f.service->reply.failure = "no route";
        EXPECT_EQ(c.op(f.client).text, c.want);
    }
}

// Through an HTTP transport: the streamed body goes out with its length,
// not in chunks, and arrives intact.
TEST(UploadFunctionOverHTTP, SendsTheBodyWithItsLength) {
    // A fake matchmaking server for project p1, reached through InProcessTransport.
    tavrik::testing::FakeMatchmaking service("p1");
    service.On("PUT", "/functions/f1", tavrik::testing::Reply::Json(200, "{\"ok\":1}"));

    TempDir dir;
    std::string archive = kArchive;
    // The archive is grown past 300,000 bytes, so the file part is large next to the head and
    // tail.
    for (int i = 0; archive.size() < 300'000; ++i) archive += static_cast<char>(i * 7);
    const std::string path = dir.writeFile("big.zip", archive);
    OpenFile file(path);
    MatchmakingClient client(
        std::make_shared<platform::Client>(
            std::make_shared<tavrik::testing::InProcessTransport>(service.server())),
        service.baseURL());

    auto r = client.UploadFunction("f1", "My Impl", file.f, path);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "{\"ok\":1}");
    auto seen = service.requests();
    ASSERT_EQ(seen.size(), 1u);
    const auto& req = seen[0];
    // The implementation "My Impl" arrives trimmed and encoded as My+Impl.
    EXPECT_EQ(req.target, "/p1/matchmaking/api/v1/functions/f1?implementation=My+Impl");
    const std::string ct = req.header("Content-Type");
    // The boundary is everything after the first '=' in Content-Type.
    const std::string boundary = ct.substr(ct.find('=') + 1);
    EXPECT_EQ(ct, "multipart/form-data; boundary=" + boundary);
    EXPECT_EQ(req.body, expectedBody(boundary, "big.zip", "application/zip", archive));
    // The length header matches the body received, and the absence of Transfer-Encoding shows that
    // the body was not chunked.
    EXPECT_EQ(req.header("Content-Length"), std::to_string(req.body.size()));
    EXPECT_FALSE(req.hasHeader("Transfer-Encoding"));
}

}  // namespace
}  // namespace tavrik::mm
