// A fake matchmaking service for benchmarks: answers GET
// /p1/matchmaking/api/v1/functions/<any>/log with the content of a file.
// Prints "DOMAIN=<domain>" and "CA=<ca file>" once it serves, then runs until
// standard input closes.
//
// Usage: mm_logs_server <response-file>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/support/fake_matchmaking.h"
#include "tests/support/test_ca.h"

int main(int argc, char** argv) {
    using namespace tavrik::testing;
    if (argc != 2) {
        std::cerr << "usage: mm_logs_server <response-file>\n";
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
    fake.OnPrefix("GET", "/functions/",
                  [reply = Reply::Json(200, body.str())](const RecordedRequest&) { return reply; });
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
