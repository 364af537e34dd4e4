/*
 * Table tests for IsHostWithPort. One list of values must pass and another must fail, and each
 * expectation prints the value it was checking when it fails.
 */
#include "cli-common/environments/domain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrik::environments {
namespace {

TEST(DomainSetting, AcceptsHostNamesWithAnOptionalPort) {
    // 63 characters is the label limit, so longest + ".io" sits exactly at the edge; the reject
    // list holds the 64-character label one past it.
    const std::string longest(63, 'a');
    for (const std::string& ok :
         std::vector<std::string>{"services.orlix.io", "localhost", "tavrik.localhost:8443",
                                  "a-b.c1.IO:1", "x.y:65535", "1.2.3.example", longest + ".io"})
        EXPECT_TRUE(IsHostWithPort(ok)) << ok;
}

// The rejected values cover a URL scheme, IPv4 addresses with and without a port, a bracketed IPv6
// address, a path, and ports that are empty, zero, above 65535, not numeric or doubled. They also
// cover empty labels, hyphens at a label's edge, characters other than letters, digits and
// hyphens, a label of 64 characters and a 254-character name, one past the 253 limit.
TEST(DomainSetting, RejectsAnythingElse) {
    for (const std::string& bad : std::vector<std::string>{"",
                                                           "https://localhost:9",
                                                           "127.0.0.1:9",
                                                           "127.0.0.1",
                                                           "[::1]:9",
                                                           "host/path",
                                                           "host:",
                                                           "host:0",
                                                           "host:65536",
                                                           "host:8x",
                                                           "host:1:2",
                                                           ".host",
                                                           "host.",
                                                           "a..b",
                                                           "-a.b",
                                                           "a-.b",
                                                           "under_score.io",
                                                           "sp ace.io",
                                                           "user@host",
                                                           std::string(64, 'a') + ".io",
                                                           std::string(254, 'a')})
        EXPECT_FALSE(IsHostWithPort(bad)) << bad;
}

}  // namespace
}  // namespace tavrik::environments
