// `tavrik mm function ...` against the fake matchmaking service: argument
// counts, the archive checks in their order, and the upload on the wire.

#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/mm_fixture.h"

namespace tavrik::testing {
namespace {

// The start of a ZIP archive: a local file header signature and a little more.
const std::string zipBytes = std::string("PK\x03\x04\x14\x00\x00\x00", 8) + "archive body\r\n--x";

// Builds a function subcommand's usage text in the parser's layout; the Aliases block appears only
// when aliases is non-empty, as get and list have none.
std::string usageOf(const std::string& use, const std::string& aliases, const std::string& example,
                    const std::string& flags) {
    std::string u = "Usage:\n  matchmaking function " + use + " [flags]\n";
    if (!aliases.empty()) u += "\nAliases:\n  " + aliases + "\n";
    return u + "\nExamples:\n" + example + "\n\nFlags:\n" + flags;
}

const std::string helpFlag = "  -h, --help   help for ";
// Shared by the help page test and the parser failure test, which must print the same usage text.
const std::string getUsage = usageOf("get <funcname>", "", "get myfunc", helpFlag + "get\n");
const std::string listUsage = usageOf("list", "", "list", helpFlag + "list\n");
// upload's flag column is wider because of the -i flag, so its flag lines are written out instead
// of built from helpFlag.
const std::string uploadUsage = usageOf(
    "upload <funcname> <funcfile.zip>", "upload, create, deploy", "upload myfunc myfuncfile.zip",
    "  -h, --help                    help for upload\n"
    "  -i, --implementation string   name of the specific C# implementation for "
    "the match function\n");

class MmFunction : public MmTest {
protected:
    // A file of `size` bytes that starts with `head` and is sparse beyond it.
    std::string sparseFile(const std::string& name, const std::string& head, off_t size) {
        // truncate extends the file with bytes that read as zeros, so a file of over 50 MiB can be
        // made without writing them.
        std::string path = home.writeFile(name, head);
        EXPECT_EQ(::truncate(path.c_str(), size), 0);
        return path;
    }
};

// Each call sends one request, and the reply decides the output. JSON is re-indented, plain text
// is printed as is, and a 404 is reported as not found without its body. Delete succeeds on 204
// and fails on 200.
TEST_F(MmFunction, ListGetDelete) {
    fake.On("GET", "/functions", Reply::Json(200, R"([{"name":"f1"}])"));
    fake.On("GET", "/functions/f1", Reply::Text(200, "not json"));
    fake.On("GET", "/functions/gone", Reply::Text(404, "body not shown"));
    fake.On("DELETE", "/functions/f1", Reply::Text(204, ""));
    fake.On("DELETE", "/functions/f2", Reply::Text(200, "hm"));
    // Routes are registered once for all the cases; the blank-padded name is escaped as %20 in the
    // path.
    fake.On("GET", "/functions/%20f1%20", Reply::Text(200, "padded"));

    struct Case {
        std::vector<std::string> args;
        std::string target;
        std::string out, err;
        int status;
    } cases[] = {
        {{"function", "list"}, "/functions", "[\n  {\n    \"name\": \"f1\"\n  }\n]\n", "", 0},
        {{"func", "get", "f1"}, "/functions/f1", "not json\n", "", 0},
        {{"function", "get", "gone"},
         "/functions/gone",
         "",
         actionFailure("getting function information: gone was not found"),
         1},
        {{"func", "del", "f1"},
         "/functions/f1",
         "Function 'f1' has been deleted successfully\n",
         "",
         0},
        {{"function", "delete", "f2"},
         "/functions/f2",
         "",
         actionFailure("deleting function: got unexpected status code 200 on Delete\nhm"),
         1},
        // The name reaches the service with its blanks.
        {{"function", "get", " f1 "}, "/functions/%20f1%20", "padded\n", "", 0},
    };
    // The trace names the subcommand and its argument; list has no args[2], so the check on size
    // avoids reading past the end.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + (c.args.size() > 2 ? c.args[2] : ""));
        fake.server().ClearRequests();
        RunResult res = mm(c.args);
        EXPECT_EQ(res.out, c.out);
        EXPECT_EQ(res.err, c.err);
        EXPECT_EQ(res.status, c.status);
        auto got = fake.requests();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].target, fake.apiPath() + c.target);
    }
}

// Subcommand help pages go to stdout with status 0; aliases such as deploy and del reach the same
// pages as upload and delete.
TEST_F(MmFunction, HelpPages) {
    struct Page {
        std::vector<std::string> args;
        std::string out;
    } pages[] = {
        {{"func"},
         "Create and manage match functions.\n"
         "\n"
         "Usage:\n"
         "  matchmaking function [command]\n"
         "\n"
         "Aliases:\n"
         "  function, func\n"
         "\n"
         "Examples:\n"
         "function [delete | get | list | upload] [params]\n"
         "\n"
         "Available Commands:\n"
         "  delete      Delete deployed match function\n"
         "  get         Get deployed match function\n"
         "  list        List all deployed match functions\n"
         "  upload      Upload match function\n"
         "\n"
         "Flags:\n"
         "  -h, --help   help for function\n"
         "\n"
         "Use \"matchmaking function [command] --help\" for more information about a "
         "command.\n"},
        {{"function", "deploy", "--help"},
         "Upload and deploy or update match function\n\n" + uploadUsage},
        {{"func", "del", "--help"},
         "Delete stored match function and its corresponding deployment\n\n" +
             usageOf("delete <funcname>", "delete, del", "delete myfunc", helpFlag + "delete\n")},
        {{"function", "get", "--help"},
         "Get information on deployed match function with given name\n\n" + getUsage},
        {{"function", "list", "--help"},
         "List information on all deployed match functions\n\n" + listUsage},
    };
    for (const auto& p : pages) {
        RunResult res = mm(p.args);
        EXPECT_EQ(res.out, p.out) << p.args[1];
        EXPECT_EQ(res.err, "") << p.args[1];
        EXPECT_EQ(res.status, 0) << p.args[1];
    }
}

// The parser checks argument counts, and the action refuses names made only of blanks; neither
// sends a request.
TEST_F(MmFunction, ParserAndNameChecksSendNothing) {
    // The message ends in a colon and a space with nothing after it, and it is the same for
    // spaces, tabs and an empty name.
    const std::string blankName = "validating function name: empty function name provided: ";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"function", "get"}, parserFailure("accepts 1 arg(s), received 0", getUsage)},
        {{"function", "get", "a", "b"}, parserFailure("accepts 1 arg(s), received 2", getUsage)},
        {{"function", "list", "x"}, parserFailure("accepts 0 arg(s), received 1", listUsage)},
        {{"function", "deploy", "f1"}, parserFailure("accepts 2 arg(s), received 1", uploadUsage)},
        {{"function", "get", " \t "}, actionFailure(blankName)},
        {{"function", "delete", ""}, actionFailure(blankName)},
        {{"function", "create", "  ", "/no/such/file.txt"}, actionFailure(blankName)},
    };
    // The name is checked before the client is built: no environment here.
    home.writeConfig(mmConfigYaml(""));
    for (const auto& c : cases) {
        RunResult res = mm(c.args);
        EXPECT_EQ(res.out, "") << c.args[1];
        EXPECT_EQ(res.err, c.err) << c.args[1];
        EXPECT_EQ(res.status, 1) << c.args[1];
    }
    EXPECT_EQ(fake.requestCount(), 0u);
}

// Each case trips exactly one archive check: the extension, opening the file, the 50 MiB size
// limit or the content type. None of them reaches the service.
TEST_F(MmFunction, ArchiveChecksInOrder) {
    // 52428800 bytes, the largest size accepted.
    const std::string limit = std::to_string(50 * 1024 * 1024);
    const std::string atLimit = sparseFile("at-limit.zip", "", 50 * 1024 * 1024);
    // One byte over the limit, with ZIP bytes at its head, so the size is the only reason for
    // refusal; this puts the size check ahead of the content check.
    const std::string overLimit = sparseFile("over.zip", zipBytes, 50 * 1024 * 1024 + 1);
    const std::string empty = home.writeFile("empty.zip", "");
    // Text with a .zip name fails the content check. The empty file fails earlier, in content type
    // detection, with its own message.
    const std::string text = home.writeFile("text.zip", "just some text\n");
    // Never created, so opening it fails with the system's no-such-file reason.
    const std::string missing = home.path() + "/missing.zip";
    struct Case {
        std::string path;
        std::string err;
    } cases[] = {
        {home.writeFile("f.zip.bak", zipBytes), "function archive must have a ZIP extension"},
        {home.writeFile("zipdir.zip/archive", zipBytes),
         "function archive must have a ZIP extension"},
        {missing,
         "opening " + PathAsToolSees(missing) + " for reading: " + NoSuchFileReasonOfSystem()},
        {overLimit,
         "function archive " + PathAsToolSees(overLimit) + " cannot be greater than 50MiB"},
        // Exactly at the limit passes the size check; its zeros then fail
        // the content check.
        {atLimit, PathAsToolSees(atLimit) + " does not appear to be a ZIP archive"},
        {empty, "getting file content type: can't determine content type from 0 length buffer"},
        {text, PathAsToolSees(text) + " does not appear to be a ZIP archive"},
    };
    for (const auto& c : cases) {
        RunResult res = mm({"function", "upload", "f1", c.path});
        EXPECT_EQ(res.out, "") << c.path;
        EXPECT_EQ(res.err, actionFailure(c.err)) << c.path;
        EXPECT_EQ(res.status, 1) << c.path;
    }
    EXPECT_EQ(fake.requestCount(), 0u);

    // A configuration problem is reported ahead of any archive problem.
    home.writeConfig(mmConfigYaml("prod", ""));
    // The archive path does not exist, yet the missing project is what gets reported: the client
    // is built before the archive is opened.
    RunResult res = mm({"function", "upload", "f1", "/no/such/file.txt"});
    EXPECT_EQ(res.err, actionFailure("creating matchmaking client: please provide config value "
                                     "for 'project',  project should be the Orlix project id"));
}

// The archive travels as a single multipart form part named file, followed by the closing
// boundary.
TEST_F(MmFunction, UploadOnTheWire) {
    fake.On("PUT", "/functions/f1", Reply::Json(200, R"({"status":"deployed"})"));
    // The upper-case extension shows that the ZIP check ignores case; only the base name My.ZIP
    // goes into the filename field.
    const std::string archive = home.writeFile("dir/My.ZIP", zipBytes);

    RunResult res = mm({"function", "upload", "f1", archive});
    EXPECT_EQ(res.out, "{\n  \"status\": \"deployed\"\n}\n");
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(res.status, 0);
    auto got = fake.requests();
    ASSERT_EQ(got.size(), 1u);
    const auto& req = got[0];
    EXPECT_EQ(req.method, "PUT");
    EXPECT_EQ(req.target, fake.apiPath() + "/functions/f1");
    std::smatch m;
    std::string contentType = req.header("Content-Type");
    // The boundary is 60 lowercase hex characters and is captured here to rebuild the expected
    // body.
    ASSERT_TRUE(std::regex_match(contentType, m,
                                 std::regex("multipart/form-data; boundary=([0-9a-f]{60})")))
        << contentType;
    const std::string boundary = m[1];
    const std::string expected = "--" + boundary +
                                 "\r\n"
                                 "Content-Disposition: form-data; name=\"file\"; "
                                 "filename=\"My.ZIP\"\r\n"
                                 "Content-Type: application/zip\r\n"
                                 "\r\n" +
                                 zipBytes + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(req.body, expected);
    // Content-Length matches the full multipart body, so the form is sent whole.
    EXPECT_EQ(req.header("Content-Length"), std::to_string(expected.size()));
    EXPECT_EQ(req.header("Authorization"), "Bearer fresh-token");

    // Implementation names: trimmed and query-escaped; a blank one is not
    // sent and is warned about once.
    struct Case {
        std::string implementation;
        std::string target;
        bool warns;
    } cases[] = {
        {" My Impl ", "/functions/f1?implementation=My+Impl", false},
        {"   ", "/functions/f1", true},
        {"", "/functions/f1", false},
    };
    // Each run passes -i before the positional arguments and ends with status 0. An empty value is
    // left out without a word. A value of only blanks is left out with one timestamped warning on
    // stderr.
    for (const auto& c : cases) {
        fake.server().ClearRequests();
        RunResult r = mm({"function", "create", "-i", c.implementation, "f1", archive});
        EXPECT_EQ(r.status, 0) << c.implementation;
        ASSERT_EQ(fake.requestCount(), 1u);
        EXPECT_EQ(fake.requests()[0].target, fake.apiPath() + c.target);
        if (c.warns) {
            EXPECT_TRUE(std::regex_match(
                r.err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d WARNING: The function )"
                                  R"(implementation was not sent, it was found empty after )"
                                  R"(trimming\n)")))
                << r.err;
        } else {
            EXPECT_EQ(r.err, "") << c.implementation;
        }
    }

    // A 201 reply to a function upload is a failure, with the reply body appended to the error.
    fake.On("PUT", "/functions/f1", Reply::Text(201, "created"));
    RunResult created = mm({"function", "upload", "f1", archive});
    EXPECT_EQ(created.out, "");
    EXPECT_EQ(created.err,
              actionFailure("uploading function: got unexpected status 201 on Upload\ncreated"));
    EXPECT_EQ(created.status, 1);
}

}  // namespace
}  // namespace tavrik::testing
