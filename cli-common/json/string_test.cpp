#include "cli-common/json/string.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrik::json {
namespace {

const std::string kReplacement = "\xef\xbf\xbd";

// Bytes that leave the plain-run copy, each as written in a literal and as
// decoded.
struct Special {
    std::string literal;
    std::string text;
} const kSpecials[] = {
    {R"(\")", "\""},
    {R"(\\)", "\\"},
    {R"(\n)", "\n"},
    {R"(\/)", "/"},
    {R"(\u00e9)", "\xc3\xa9"},
    {R"(\ud83d\ude00)", "\xf0\x9f\x98\x80"},
    {R"(\ud83d)", kReplacement},
    {R"(\ude00)", kReplacement},
    {"\xc3\xa9", "\xc3\xa9"},
    {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    {"\xff", kReplacement},
    {"\xe2\x82", kReplacement + kReplacement},                     // cut short
    {"\xed\xa0\x80", kReplacement + kReplacement + kReplacement},  // a surrogate
    {R"(\\\"\t)", "\\\"\t"},
    {R"(\b\f\r\t)", "\b\f\r\t"},
};

constexpr Vectors kEachWidth[] = {Vectors::Best, Vectors::Baseline};

TEST(AppendDecodedString, SpecialBytesAtEveryOffsetOfABlock) {
    // Before and after each special, plain runs of every length around the
    // blocks of sixteen or 64 bytes the copy reads; an escape first makes
    // the copy start with the string.
    for (const Vectors vectors : kEachWidth) {
        for (const auto& sp : kSpecials) {
            for (const std::string lead : {"", R"(\")"}) {
                for (size_t before = 0; before <= 70; ++before) {
                    for (size_t after : {0, 1, 15, 16, 17, 33, 63, 64, 65, 130}) {
                        const std::string a(before, 'a'), b(after, 'b');
                        std::string out = "kept";
                        appendDecodedString("\"" + lead + a + sp.literal + b + "\"", out, vectors);
                        ASSERT_EQ(out,
                                  "kept" + std::string(lead.empty() ? "" : "\"") + a + sp.text + b)
                            << sp.literal << " after " << before << ", before " << after;
                    }
                }
            }
        }
    }
}

TEST(StringDecoder, PiecesOfEverySizeJoinToTheWholeText) {
    std::string literal = "\"", text;
    for (const auto& sp : kSpecials) {
        literal += "plain run " + sp.literal;
        text += "plain run " + sp.text;
    }
    literal += "\"";
    for (const Vectors vectors : kEachWidth) {
        for (size_t want = 1; want <= literal.size(); ++want) {
            StringDecoder decoder(literal, vectors);
            std::string joined;
            while (!decoder.done()) decoder.appendNext(want, joined);
            ASSERT_EQ(joined, text) << "pieces of " << want;
        }
    }
    StringDecoder empty("\"\"");
    EXPECT_TRUE(empty.done());
}

TEST(StringDecoder, RunsOfContentDecodeToTheirPartOfTheText) {
    // The content cut just before and just after every escape and every
    // sequence, valid or not: the runs decoded one by one join to the text
    // of the whole.
    for (const Vectors vectors : kEachWidth) {
        for (const bool specialFirst : {true, false}) {
            std::string joined, text;
            for (const auto& sp : kSpecials) {
                const std::string run =
                    specialFirst ? sp.literal + "plain run" : "plain run" + sp.literal;
                auto decoder = StringDecoder::OfContent(run, vectors);
                while (!decoder.done()) decoder.appendNext(7, joined);
                text += specialFirst ? sp.text + "plain run" : "plain run" + sp.text;
            }
            EXPECT_EQ(joined, text) << (specialFirst ? "special first" : "special last");
        }
    }
    EXPECT_TRUE(StringDecoder::OfContent("").done());
}

}  // namespace
}  // namespace tavrik::json
