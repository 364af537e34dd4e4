/*
 * Checks that ParseBool accepts exactly six spellings for each value, and that the empty string,
 * other words, mixed case and a leading blank fail with the strconv-style message built around
 * Quote.
 */
#include "cli-common/text/number.h"

#include <gtest/gtest.h>

#include "cli-common/text/quote.h"

namespace tavrik::text {
namespace {

TEST(ParseBool, ReadsTheSixSpellingsOfEachValue) {
    for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(*ParseBool(t)) << t;
    for (const char* f : {"0", "f", "F", "FALSE", "false", "False"})
        EXPECT_FALSE(*ParseBool(f)) << f;
    for (const char* bad : {"", "yes", "tRUE", " true"}) {
        auto r = ParseBool(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().message(),
                  std::string("strconv.ParseBool: parsing ") + Quote(bad) + ": invalid syntax");
    }
}

}  // namespace
}  // namespace tavrik::text
