#include "tests/support/fake_matchmaking.h"

namespace tavrik::testing {

// Keeps the project name, which apiPath puts in front of every route, and builds server_ from
// options.
FakeMatchmaking::FakeMatchmaking(std::string project, FakeHttpsServer::Options options)
    : project_(std::move(project)), server_(std::move(options)) {}

}  // namespace tavrik::testing
