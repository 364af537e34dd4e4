// A fake matchmaking service for benchmarks: every GET under
// /p1/matchmaking/api/v1 answers the content of a file, match-function
// uploads are accepted, and configuration uploads are rejected with the file
// as the validation reply.  Prints "DOMAIN=<domain>" and "CA=<ca file>" once it
// serves, then runs until standard input closes.
//
// Usage: mm_bench_server <response-file>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/support/fake_matchmaking.h"
#include "tests/support/test_ca.h"

int main(int argc, char** argv) {
    using namespace tavrik::testing;
    if (argc != 2) {
        std::cerr << "usage: mm_bench_server <response-file>\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    std::ostringstream body;
    body << in.rdbuf();

    FakeMatchmaking fake;
    // Every GET under the API answers the file; uploads are accepted.
    fake.OnPrefix("GET", "/",
                  [reply = Reply::Json(200, body.str())](const RecordedRequest&) { return reply; });
    fake.OnPrefix("PUT", "/functions/",
                  [](const RecordedRequest&) { return Reply::Json(200, "{}"); });
    fake.OnPrefix("PUT", "/Configs/",
                  [reply = Reply::Json(400, body.str())](const RecordedRequest&) { return reply; });
    if (!fake.Start()) {
        std::cerr << "cannot start the fake service\n";
        return 1;
    }
    std::cout << "DOMAIN=" << fake.domain() << "\nCA=" << TestCA::Get().caFile() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    fake.Stop();
    return 0;
}
