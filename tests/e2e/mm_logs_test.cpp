// `tavrik mm logs ...` against the fake matchmaking service: the log URL,
// the integer forms of --time, and the three output forms.

#include <string>
#include <vector>

#include "tests/e2e/mm_fixture.h"

namespace tavrik::testing {
namespace {

// Only instance i-1 is in this response. Its first line is a structured entry with a message
// template, an Id property and a timestamp, and its second line is plain text. The expected text
// output fills {Id} with 7, puts the timestamp before a tab, and prints the plain line as it is.
const std::string workedExample = R"({"logs":{"i-1":"{\"@mt\":\"Player {Id} joined\",\"Id\":7,)"
                                  R"(\"timestamp\":\"2020-01-01T00:00:00Z\"}\nready"}})";

// This usage block is shared by the help page and the missing --name parser failure. A change to
// any logs flag must keep both expectations matching.
const std::string logsUsage =
    "Usage:\n"
    "  matchmaking logs [flags]\n"
    "\n"
    "Aliases:\n"
    "  logs, l\n"
    "\n"
    "Examples:\n"
    "logs --name <match function name>\n"
    "\n"
    "Flags:\n"
    "  -h, --help            help for logs\n"
    "  -n, --name string     Name of the match function (required)\n"
    "  -o, --output string   Set output schema (text, raw, or pretty) (default \"text\")\n"
    "  -t, --time int        Time range for logs (in seconds)\n";

class MmLogs : public MmTest {};

TEST_F(MmLogs, HistoryRangeOnTheWire) {
    fake.On("GET", "/functions/f1/log", Reply::Json(200, workedExample));
    // Each case appends its --time words after the name. No time and a time of 0 both send no
    // seconds query. Other values are read with base prefixes: 010 is octal 8, 0x10 is 16, 0b11 is
    // 3 and 0o17 is 15. The --time=v and -tv spellings are covered too.
    struct Case {
        std::vector<std::string> time;
        std::string target;
    } cases[] = {
        {{}, "/functions/f1/log"},
        {{"--time", "0"}, "/functions/f1/log"},
        {{"--time", "3600"}, "/functions/f1/log?seconds=3600"},
        {{"-t", "010"}, "/functions/f1/log?seconds=8"},
        {{"-t", "0x10"}, "/functions/f1/log?seconds=16"},
        {{"--time=0b11"}, "/functions/f1/log?seconds=3"},
        {{"-t0o17"}, "/functions/f1/log?seconds=15"},
    };
    for (const auto& c : cases) {
        // Clearing the recorded requests at the start of each round lets requestCount and
        // requests()[0] describe only this case's run.
        fake.server().ClearRequests();
        std::vector<std::string> args = {"logs", "--name", "f1"};
        args.insert(args.end(), c.time.begin(), c.time.end());
        RunResult res = mm(args);
        EXPECT_EQ(res.status, 0) << c.target;
        EXPECT_EQ(res.out, "Instance i-1\n2020-01-01T00:00:00Z\tPlayer 7 joined\nready\n");
        EXPECT_EQ(res.err, "");
        ASSERT_EQ(fake.requestCount(), 1u);
        EXPECT_EQ(fake.requests()[0].target, fake.apiPath() + c.target);
        // Every logs request, whatever its query, must carry a bearer Authorization header.
        EXPECT_EQ(fake.requests()[0].header("Authorization"), "Bearer fresh-token");
    }
}

TEST_F(MmLogs, HelpPage) {
    // The one-letter alias reaches the same help page as logs.
    RunResult res = mm({"l", "--help"});
    EXPECT_EQ(res.out,
              "Retrieve logs from a match function with a specified time range (amount of "
              "history)\n\n" +
                  logsUsage);
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(res.status, 0);
}

TEST_F(MmLogs, Failures) {
    // The body for f1 is not JSON, and gone answers 404. Both of these failures happen only after
    // the one request has been sent.
    fake.On("GET", "/functions/f1/log", Reply::Text(200, "not json"));
    fake.On("GET", "/functions/gone/log", Reply::Text(404, "ignored"));
    struct Case {
        std::vector<std::string> args;
        std::string err;
        // This is the number of requests the case may send. Missing, blank or negative input fails
        // before the client contacts the service, so those cases expect 0.
        size_t requests;
    } cases[] = {
        {{"logs"}, parserFailure("required flag(s) \"name\" not set", logsUsage), 0},
        {{"l", "-n", "  "},
         actionFailure("validating function name: empty function name provided: "),
         0},
        {{"logs", "-n", "f1", "--time", "-5"},
         actionFailure("retrieving logs: Invalid time range provided, only positive values are "
                       "supported: -5"),
         0},
        {{"logs", "-n", "gone"},
         actionFailure("retrieving logs: no logs found for match function 'gone'"),
         1},
        {{"logs", "-n", "f1"},
         actionFailure("Parsing log details: invalid character 'o' in literal null (expecting "
                       "'u')"),
         1},
    };
    for (const auto& c : cases) {
        fake.server().ClearRequests();
        RunResult res = mm(c.args);
        // The last argument labels each case in failure messages, since several cases share the
        // same first words.
        EXPECT_EQ(res.out, "") << c.args.back();
        EXPECT_EQ(res.err, c.err) << c.args.back();
        EXPECT_EQ(res.status, 1) << c.args.back();
        EXPECT_EQ(fake.requestCount(), c.requests) << c.args.back();
    }

    // The pretty form parses the same bad body but reports the failure with different wording.
    // Only the start of that message is fixed.
    RunResult pretty = mm({"logs", "-n", "f1", "-o", "pretty"});
    EXPECT_EQ(pretty.out, "");
    EXPECT_EQ(pretty.err.rfind("Error: Failed to parse response: ", 0), 0u) << pretty.err;
    EXPECT_EQ(pretty.status, 1);

    // A non-integer --time is refused while the flags are parsed. Only the start of the message is
    // compared.
    RunResult badTime = mm({"logs", "-n", "f1", "--time", "ten"});
    EXPECT_EQ(badTime.err.rfind("Error: invalid argument \"ten\" for \"-t, --time\" flag: ", 0), 0u)
        << badTime.err;
    EXPECT_EQ(badTime.status, 1);
}

TEST_F(MmLogs, OutputForms) {
    // The instances arrive in the order b then a. The text form prints them sorted by key, while
    // raw repeats the body byte for byte and pretty keeps the received order. The value of b is a
    // structured line holding only a message, so it prints as m.
    const std::string body = R"({"logs":{"b":"{\"message\":\"m\"}","a":"x\n"}})";
    fake.On("GET", "/functions/f1/log", Reply::Json(200, body));
    struct Case {
        std::string format;
        // Unrecognised output names such as TEXT or json are not an error: they print nothing and
        // exit 0. This also shows that matching the format name is case-sensitive.
        std::string out;
    } cases[] = {
        {"text", "Instance a\nx\nInstance b\nm\n"},
        {"raw", body + "\n"},
        {"pretty",
         "{\n  \"logs\": {\n    \"b\": \"{\\\"message\\\":\\\"m\\\"}\",\n    \"a\": "
         "\"x\\n\"\n  }\n}\n"},
        {"TEXT", ""},
        {"json", ""},
    };
    for (const auto& c : cases) {
        RunResult res = mm({"logs", "--name", "f1", "--output", c.format});
        EXPECT_EQ(res.out, c.out) << c.format;
        EXPECT_EQ(res.err, "") << c.format;
        EXPECT_EQ(res.status, 0) << c.format;
    }

    // Members beside "logs" are skipped, a number beyond a double included.
    fake.On("GET", "/functions/f2/log",
            Reply::Json(200, R"({"count":1e400,"logs":{"a":"x"},"next":-1e999})"));
    // The numbers in count and next lie beyond double range. They must not cause a parse failure,
    // because they sit outside logs.
    RunResult other = mm({"logs", "--name", "f2"});
    EXPECT_EQ(other.out, "Instance a\nx\n");
    EXPECT_EQ(other.err, "");
    EXPECT_EQ(other.status, 0);
}

}  // namespace
}  // namespace tavrik::testing
