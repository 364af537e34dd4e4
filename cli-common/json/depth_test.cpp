#include "cli-common/json/depth.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrik::json {
namespace {

std::string nested(size_t depth, char open = '[') {
    const char close = open == '[' ? ']' : '}';
    return std::string(depth, open) + std::string(depth, close);
}

TEST(CheckDepth, RefusesNestingPastTheLimitByTheBracketThatCrossesIt) {
    struct Case {
        std::string in;
        std::string message;  // empty: accepted
    } cases[] = {
        {nested(10000), ""},
        {nested(10001), "invalid character '[' exceeded max depth"},
        {std::string(5000, '[') + std::string(5001, '{'),
         "invalid character '{' exceeded max depth"},
        // The 100,000-level token payload that crashed the token reader.
        {"{\"a\":" + nested(100000) + "}", "invalid character '[' exceeded max depth"},
        // Closed levels no longer count.
        {nested(6000) + nested(6000), ""},
        // Brackets inside strings are text, escaped quotes included.
        {"[\"" + std::string(20000, '[') + "\\\"" + std::string(20000, '{') + "\"]", ""},
        // Bad syntax is left to the parser that follows.
        {"]]]{", ""},
        {"\"unterminated [[[", ""},
    };
    for (const auto& c : cases) {
        Error err = CheckDepth(c.in);
        EXPECT_EQ(err.message(), c.message) << c.in.substr(0, 40);
    }
}

}  // namespace
}  // namespace tavrik::json
