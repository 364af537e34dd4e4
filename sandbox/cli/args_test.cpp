/*
 * Tests Parse and ParsePort against one command that takes exactly one word and two valued flags,
 * checking both flag forms, the handling of "--", help winning over errors, each refusal message
 * word for word, and port bounds with and without allowAny.
 */
#include "sandbox/cli/args.h"

#include <gtest/gtest.h>

namespace tavrik::sandbox::cli {
namespace {

// Fields in order: path, words, summary, empty details, flags, then exactly one word (minimum 1,
// maximum 1).
const CommandSpec kSpec{
    "user add", "NAME", "Add a user", "", {{"dir", "DIR", "d"}, {"email", "A", "e"}}, 1, 1};

TEST(Args, ParsesWordsAndBothFlagForms) {
    auto r = Parse(kSpec, {"--dir", "/tmp/x", "alice", "--email=a@b=c"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->words, std::vector<std::string>{"alice"});
    EXPECT_EQ(r->flag("dir"), "/tmp/x");
    EXPECT_EQ(r->flag("email"), "a@b=c");
    // Only words equal to "--" are dropped, so "--dashed" after "--" stays a word.
    EXPECT_EQ(Parse(kSpec, {"--", "--dashed"})->words, std::vector<std::string>{"--dashed"});
    // One dash makes no flag, and a "--" is never a word.
    EXPECT_EQ(Parse(kSpec, {"-x"})->words, std::vector<std::string>{"-x"});
    EXPECT_EQ(Parse(kSpec, {"alice", "--", "--"})->words, std::vector<std::string>{"alice"});
    // "--bogus" alone would fail as an unknown flag; the help request wins.
    EXPECT_TRUE(Parse(kSpec, {"--bogus", "--help"})->help);
}

TEST(Args, RefusesWhatTheCommandDoesNotTake) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    for (const auto& c :
         std::vector<Case>{{{"alice", "--bogus"}, "unknown flag --bogus"},
                           {{"alice", "--dir"}, "flag --dir needs a value"},
                           {{"alice", "--dir", "a", "--dir=b"}, "flag --dir given twice"},
                           {{}, "missing NAME (usage: tavrik-sandbox user add NAME)"},
                           {{"alice", "bob"}, "unexpected argument 'bob'"}}) {
        auto r = Parse(kSpec, c.args);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
    }
}

TEST(Args, PortsAreWholeNumbersInRange) {
    EXPECT_EQ(*ParsePort("7443"), 7443);
    EXPECT_EQ(*ParsePort("65535"), 65535);
    // "0" needs allowAny, "65536" is above the range, and "123456" is refused for its length.
    for (const char* bad : {"", "0", "65536", "-1", "80x", "123456"})
        EXPECT_FALSE(ParsePort(bad)) << bad;
    EXPECT_EQ(*ParsePort("0", /*allowAny=*/true), 0);
    EXPECT_FALSE(ParsePort("65536", /*allowAny=*/true));
}

}  // namespace
}  // namespace tavrik::sandbox::cli
