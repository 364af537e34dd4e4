// `tavrik mm config ...` against the fake matchmaking service: what goes on
// the wire, what is printed, and the order in which inputs are checked.

#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/mm_fixture.h"
#include "tests/support/help_pages.h"

namespace tavrik::testing {
namespace {

// A reply the fake serves for one method and subpath; subpaths are relative to the service's API
// path, as the expected targets built with api() show.
struct Route {
    std::string method, subpath;
    Reply reply;
};

// One request the fake recorded, compared field by field; target is the full path including the
// API prefix.
struct Sent {
    std::string method, target, body;
};

// One command run: args follow `mm`, routes are installed before the run, and out, err and status
// are the exact expected stdout, stderr and exit code. An empty sent list asserts that the command
// stopped before contacting the service.
struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<Route> routes;
    std::vector<Sent> sent;  // every request expected, in order
    std::string out;
    std::string err;
    int status;
};

// Exact usage text the parser prints for upload; it is used both in the parser failure case and in
// the upload help page, so the two must match.
const std::string uploadUsage =
    "Usage:\n"
    "  matchmaking config upload --path [path to config file] --value [config text] "
    "[flags]\n"
    "\n"
    "Aliases:\n"
    "  upload, u\n"
    "\n"
    "Examples:\n"
    "upload --name <name of  config> --path /usr/cfg\n"
    "\n"
    "Flags:\n"
    "  -h, --help           help for upload\n"
    "  -n, --name string    The name of the config to create/update\n"
    "  -p, --path string    Path to local config file\n"
    "  -v, --value string   The text representing the json config\n";

// Taken from help_pages.h so that describe's usage is compared against a single copy.
const std::string& describeUsage = tavrik::testing::kConfigDescribeUsage;

class MmConfig : public MmTest {
protected:
    // Runs one case in isolation: routes and recorded requests from earlier cases are cleared
    // first, so a case sees only its own routes and requests. Every recorded request must carry
    // the fixture's fresh token, which shows that no sign-in took place.
    void check(const Case& c) {
        SCOPED_TRACE(c.name);
        fake.server().ClearRoutes();
        fake.server().ClearRequests();
        for (const auto& r : c.routes) fake.On(r.method, r.subpath, r.reply);
        RunResult res = mm(c.args);
        EXPECT_EQ(res.out, c.out);
        EXPECT_EQ(res.err, c.err);
        EXPECT_EQ(res.status, c.status);
        auto got = fake.requests();
        // ASSERT stops the case when the counts differ, before the loop indexes past the shorter
        // list.
        ASSERT_EQ(got.size(), c.sent.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].method, c.sent[i].method);
            EXPECT_EQ(got[i].target, c.sent[i].target);
            EXPECT_EQ(got[i].body, c.sent[i].body);
            EXPECT_EQ(got[i].header("Authorization"), "Bearer fresh-token");
        }
    }
};

// Reads and deletions. JSON bodies come back re-indented with a trailing newline, and other bodies
// are printed as they came. A name is escaped as one path segment, so '/' becomes %2F and a space
// %20.
TEST_F(MmConfig, ListDescribeDelete) {
    const std::string compact = R"({"configs":[{"name":"cfg1"}]})";
    // The same document as compact, pretty-printed with a two-space indent and a final newline, as
    // the tool prints it.
    const std::string indented =
        "{\n  \"configs\": [\n    {\n      \"name\": \"cfg1\"\n    }\n  ]\n}\n";
    // An empty --name satisfies the required-flag check and leads to a GET on /Configs/ itself.
    // Delete treats a 200 reply as an unexpected status, so only the 204 case succeeds.
    const Case cases[] = {
        {"list re-indents JSON",
         {"config", "list"},
         {{"GET", "/Configs/", Reply::Json(200, compact)}},
         {{"GET", api("/Configs/"), ""}},
         indented,
         "",
         0},
        {"aliases, extra words ignored, a body that is not JSON printed as it came",
         {"c", "l", "extra", "words"},
         {{"GET", "/Configs/", Reply::Text(200, "plain text")}},
         {{"GET", api("/Configs/"), ""}},
         "plain text\n",
         "",
         0},
        {"list failure",
         {"config", "list"},
         {{"GET", "/Configs/", Reply::Text(401, "who?")}},
         {{"GET", api("/Configs/"), ""}},
         "",
         actionFailure("listing configs: not authorized: who?"),
         1},
        {"describe",
         {"config", "describe", "--name", "cfg1"},
         {{"GET", "/Configs/cfg1", Reply::Json(200, compact)}},
         {{"GET", api("/Configs/cfg1"), ""}},
         indented,
         "",
         0},
        {"describe through get, name escaped as one segment",
         {"config", "get", "-n", "a/b c"},
         {{"GET", "/Configs/a%2Fb%20c", Reply::Json(200, "{}")}},
         {{"GET", api("/Configs/a%2Fb%20c"), ""}},
         "{}\n",
         "",
         0},
        {"describe through desc with an explicitly empty name",
         {"config", "desc", "--name", ""},
         {{"GET", "/Configs/", Reply::Json(200, "[]")}},
         {{"GET", api("/Configs/"), ""}},
         "[]\n",
         "",
         0},
        {"describe of a missing config",
         {"config", "describe", "--name", "nope"},
         {{"GET", "/Configs/nope", Reply::Text(404, "not here")}},
         {{"GET", api("/Configs/nope"), ""}},
         "",
         actionFailure("describing config: got unexpected status '404':not here"),
         1},
        {"delete",
         {"config", "delete", "--name", "cfg1"},
         {{"DELETE", "/Configs/cfg1", Reply::Text(204, "")}},
         {{"DELETE", api("/Configs/cfg1"), ""}},
         "Config 'cfg1' has been deleted successfully\n",
         "",
         0},
        {"delete answered with 200 is a failure",
         {"c", "d", "-n", "cfg1"},
         {{"DELETE", "/Configs/cfg1", Reply::Text(200, "ok")}},
         {{"DELETE", api("/Configs/cfg1"), ""}},
         "",
         actionFailure("deleting config: got unexpected status '200':ok"),
         1},
    };
    for (const auto& c : cases) check(c);
}

TEST_F(MmConfig, Upload) {
    // The leading and trailing blank lines and spaces show that the file is sent byte for byte,
    // not trimmed.
    const std::string doc = "\n  {\"a\": 1}\n\n";
    const std::string file = home.writeFile("cfg.json", doc);
    const std::string empty = home.writeFile("empty.json", "");
    // The path is written in the form the tool reports it, so the same string serves as the
    // argument and inside the expected error.
    const std::string missing = PathAsToolSees(home.path() + "/missing.json");
    // The refusals send nothing. An empty file fails even beside a literal, and an empty name or
    // '..' is refused while '...' is accepted. A 400 reply has its JSON re-indented inside the
    // error. A 200 or 201 reply succeeds with no output, its body ignored.
    const Case cases[] = {
        {"a literal goes unchanged and nothing is printed",
         {"config", "upload", "--name", "cfg1", "--value", " {\"x\":true} "},
         {{"PUT", "/Configs/cfg1", Reply::Text(200, "ignored")}},
         {{"PUT", api("/Configs/cfg1"), " {\"x\":true} "}},
         "",
         "",
         0},
        {"the file wins over the literal, blank lines kept",
         {"c", "u", "-n", "cfg1", "-p", file, "-v", "{\"dropped\":1}"},
         {{"PUT", "/Configs/cfg1", Reply::Text(201, "")}},
         {{"PUT", api("/Configs/cfg1"), doc}},
         "",
         "",
         0},
        {"an empty file is refused even with a literal",
         {"config", "upload", "--name", "cfg1", "--path", empty, "--value", "{}"},
         {},
         {},
         "",
         actionFailure("specified config file cannot be empty"),
         1},
        {"an unreadable file",
         {"config", "upload", "--name", "cfg1", "--path", missing},
         {},
         {},
         "",
         actionFailure("reading config file " + missing + ": " + NoSuchFileReasonOfSystem()),
         1},
        {"nothing to upload",
         {"config", "upload", "--name", "cfg1"},
         {},
         {},
         "",
         actionFailure(
             "either the --path argument or a non empty --value argument must be provided"),
         1},
        {"the name is required by the parser",
         {"config", "upload", "--value", "{}"},
         {},
         {},
         "",
         parserFailure("required flag(s) \"name\" not set", uploadUsage),
         1},
        {"an explicitly empty name",
         {"config", "upload", "--name", "", "--value", "{}"},
         {},
         {},
         "",
         actionFailure("ConfigId may not be empty"),
         1},
        {"two dots",
         {"config", "upload", "--name", "..", "--value", "{}"},
         {},
         {},
         "",
         actionFailure("ConfigId may not be empty '.' or '..' "),
         1},
        {"three dots are a name like any other",
         {"config", "upload", "--name", "...", "--value", "{}"},
         {{"PUT", "/Configs/...", Reply::Text(200, "")}},
         {{"PUT", api("/Configs/..."), "{}"}},
         "",
         "",
         0},
        {"the service refuses the document",
         {"config", "upload", "--name", "cfg1", "--value", "{}"},
         {{"PUT", "/Configs/cfg1", Reply::Json(400, R"({"error":"bad"})")}},
         {{"PUT", api("/Configs/cfg1"), "{}"}},
         "",
         actionFailure("modifying config: Config Validation failed\n{\n  \"error\": \"bad\"\n}"),
         1},
    };
    for (const auto& c : cases) check(c);

    // The document travels with its type and length.
    fake.server().ClearRequests();
    // The last case left a 400 route for this path; this success route is what lets the upload
    // below end with status 0.
    fake.On("PUT", "/Configs/cfg1", Reply::Text(200, ""));
    ASSERT_EQ(mm({"config", "upload", "--name", "cfg1", "--path", file}).status, 0);
    auto req = fake.requests().at(0);
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    // The length counts every byte of the file, blank lines included. The absence of
    // Transfer-Encoding shows the body is sent whole rather than chunked.
    EXPECT_EQ(req.header("Content-Length"), std::to_string(doc.size()));
    EXPECT_FALSE(req.hasHeader("Transfer-Encoding"));
}

// Without an environment the client cannot be built; that is reported
// before any of the command's own checks.
TEST_F(MmConfig, MissingEnvironmentComesFirst) {
    // An empty env value. Every run below must fail on it in the same way, even upload with an
    // empty name or a nonexistent file, so the client is built before the command's own checks.
    home.writeConfig(mmConfigYaml(""));
    const std::string failure =
        actionFailure("creating matchmaking client: please provide config value for 'env'");
    const std::vector<std::vector<std::string>> runs = {
        {"config", "list"},
        {"config", "describe", "--name", "cfg1"},
        {"config", "delete", "--name", "cfg1"},
        {"config", "upload", "--name", ""},
        {"config", "upload", "--name", "cfg1", "--path", "/nonexistent"},
    };
    for (const auto& args : runs) {
        RunResult res = mm(args);
        EXPECT_EQ(res.out, "") << args[1];
        EXPECT_EQ(res.err, failure) << args[1];
        EXPECT_EQ(res.status, 1) << args[1];
    }
    // No run reached the service.
    EXPECT_EQ(fake.requestCount(), 0u);
}

// Failures above the action level. An unknown command is reported by the tree with a hint to run
// help, then again by the root with the entry usage. A near miss such as confg adds a suggestion
// to both reports.
TEST_F(MmConfig, TreeLevelFailuresAndHelp) {
    RunResult unknown = mm({"nosuch"});
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err,
              "Error: unknown command \"nosuch\" for \"matchmaking\"\n"
              "Run 'matchmaking --help' for usage.\n"
              "Error: unknown command \"nosuch\" for \"matchmaking\"\n" +
                  entryUsage() + "\n");
    EXPECT_EQ(unknown.status, 1);

    RunResult suggested = mm({"confg"});
    EXPECT_EQ(suggested.err,
              "Error: unknown command \"confg\" for \"matchmaking\"\n\nDid you mean this?\n"
              "\tconfig\n\nRun 'matchmaking --help' for usage.\n"
              "Error: unknown command \"confg\" for \"matchmaking\"\n\nDid you mean this?\n"
              "\tconfig\n\n" +
                  entryUsage() + "\n");
    EXPECT_EQ(suggested.status, 1);

    // get is an alias of describe, so the parser failure carries describe's usage.
    RunResult noName = mm({"config", "get"});
    EXPECT_EQ(noName.err, parserFailure("required flag(s) \"name\" not set", describeUsage));
    EXPECT_EQ(noName.status, 1);
}

// Help goes to stdout with exit status 0 and sends no request. Running with no arguments prints
// the tree help. Naming a group without a subcommand prints the group's help, even when an unknown
// word follows it.
TEST_F(MmConfig, HelpPages) {
    const std::string treeHelp =
        "List and Manipulate Matchmaking Service and Match Function configurations.\n"
        "\n"
        "Usage:\n"
        "  matchmaking [command]\n"
        "\n"
        "Available Commands:\n"
        "  config      Configure the deployed matchmaking service\n"
        "  function    Manage match functions\n"
        "  help        Help about any command\n"
        "  logs        Retrieve logs from a match function\n"
        "\n"
        "Flags:\n"
        "  -h, --help   help for matchmaking\n"
        "\n"
        "Use \"matchmaking [command] --help\" for more information about a command.\n";
    const std::string groupHelp =
        "View and Configure Matchmaking Service and Match Function configurations.\n"
        "\n"
        "Usage:\n"
        "  matchmaking config [command]\n"
        "\n"
        "Aliases:\n"
        "  config, c\n"
        "\n"
        "Examples:\n"
        "config [describe | upload | delete | list ] [--path /usr/cfg] [--name <config UUID>]\n"
        "\n"
        "Available Commands:\n"
        "  delete      Delete config file\n"
        "  describe    Describe a config file\n"
        "  list        Lists config files\n"
        "  upload      Creates or updates config from file\n"
        "\n"
        "Flags:\n"
        "  -h, --help   help for config\n"
        "\n"
        "Use \"matchmaking config [command] --help\" for more information about a command.\n";
    struct Page {
        std::vector<std::string> args;
        std::string out;
    } pages[] = {
        {{}, treeHelp},
        {{"--help"}, treeHelp},
        {{"config"}, groupHelp},
        {{"c", "frobnicate"}, groupHelp},
        {{"config", "upload", "--help"},
         "Creates or updates existing Matchmaking Config, specified by name, based on the text "
         "in the specified file or\n"
         "\tstring literal argument.\n\n" +
             uploadUsage},
        {{"c", "d", "-h"},
         "Deletes an existing matchmaking config, specified by name.\n"
         "\n"
         "Usage:\n"
         "  matchmaking config delete --name [name of config] [flags]\n"
         "\n"
         "Aliases:\n"
         "  delete, d\n"
         "\n"
         "Examples:\n"
         "delete --name <name of config>\n"
         "\n"
         "Flags:\n"
         "  -h, --help          help for delete\n"
         "  -n, --name string   The name of the config to create/update\n"},
        {{"config", "l", "--help"},
         "Displays all existing config files that have been created.\n"
         "\n"
         "Usage:\n"
         "  matchmaking config list [flags]\n"
         "\n"
         "Aliases:\n"
         "  list, l\n"
         "\n"
         "Examples:\n"
         "list\n"
         "\n"
         "Flags:\n"
         "  -h, --help   help for list\n"},
        {{"config", "desc", "--help"},
         "Displays a description of a configuration that has been created.\n\n" + describeUsage},
    };
    for (const auto& p : pages) {
        std::string words;
        // Builds a readable label for failure messages; the empty argument list gives an empty
        // label.
        for (const auto& a : p.args) words += a + " ";
        RunResult res = mm(p.args);
        EXPECT_EQ(res.out, p.out) << words;
        EXPECT_EQ(res.err, "") << words;
        EXPECT_EQ(res.status, 0) << words;
    }
    EXPECT_EQ(fake.requestCount(), 0u);
}

}  // namespace
}  // namespace tavrik::testing
