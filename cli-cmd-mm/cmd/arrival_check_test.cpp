#include "cli-cmd-mm/cmd/arrival_check.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrik::mm {
namespace {

using Verdict = LogsShapeReader::Verdict;

// Reads `body` handed over `piece` bytes at a time, as it would arrive.
Verdict readInPieces(LogsShapeReader& reader, const std::string& body, size_t piece) {
    Verdict v = Verdict::Reading;
    for (size_t size = piece; size < body.size() && v == Verdict::Reading; size += piece)
        v = reader.advance(body.data(), size, false);
    if (v == Verdict::Reading) v = reader.advance(body.data(), body.size(), true);
    return v;
}

// A long text dense with escapes, so that a piece of the body may end
// within an escape or a block of content.
std::string escapedText() {
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += R"({\"@mt\":\"a\\\\b {N}\",\"N\":)" + std::to_string(i) + R"(}\n\u00e9\t)";
    return text;
}

TEST(LogsShapeReader, ReadsTheCommonFormAsTheCheckReadsIt) {
    const std::string text = escapedText();
    const std::string bodies[] = {
        R"({"logs":{}})",
        R"({"logs":{"a":"x","b":""}})",
        " \n{ \"logs\" :\t{ \"b\" : \"" + text + "\" , \"a\":\"" + text + "\" } } \r\n",
        R"({"logs":{"a":"first","a":"last"}})",
    };
    for (const auto& body : bodies) {
        auto checked = decodeLogResults(body);
        ASSERT_TRUE(checked.ok()) << body;
        for (size_t piece :
             {size_t{1}, size_t{7}, size_t{63}, size_t{64}, size_t{65}, body.size()}) {
            LogsShapeReader reader;
            ASSERT_EQ(readInPieces(reader, body, piece), Verdict::Read) << body << " / " << piece;
            EXPECT_EQ(reader.results(body).Logs, checked->Logs) << body << " / " << piece;
        }
    }
}

TEST(LogsShapeReader, GivesUpOnAnyOtherFormAndOnFaults) {
    const std::string text = escapedText();
    const std::string bodies[] = {
        // Other forms, left to the lexer.
        "null",
        R"({"logs":null})",
        R"({"logs":{"a":null}})",
        R"({"other":1,"logs":{}})",
        R"({"logs":{},"other":1})",
        R"({"l\u006fgs":{}})",
        R"({"logs":{"a\"b":"x"}})",
        "{\"logs\":{\"\xc3\xa9\":\"x\"}}",
        // Faults.
        "",
        R"({"logs":{"a":"x"})",
        R"({"logs":{"a":"x"}} x)",
        R"({"logs":{"a":"x",}})",
        R"({"logs":{"a":"bad \q escape"}})",
        R"({"logs":{"a":"cut \u00e"}})",
        "{\"logs\":{\"a\":\"" + text + "\tcontrol\"}}",
        "{\"logs\":{\"a\":\"" + text + "\\u12x4" + text + "\"}}",
        "{\"logs\":{\"a\":\"" + text,
    };
    for (const auto& body : bodies)
        for (size_t piece : {size_t{1}, size_t{64}, body.size() + 1}) {
            LogsShapeReader reader;
            EXPECT_EQ(readInPieces(reader, body, piece), Verdict::GaveUp) << body << " / " << piece;
            EXPECT_TRUE(reader.results(body).Logs.empty());
        }
}

// The transport's side of the exchange, played by hand on one thread.
TEST(ArrivalCheck, GivesTheInstancesOfTheBodyItFollowedWhole) {
    const std::string body = R"({"logs":{"b":")" + escapedText() + R"(","a":"x"}})";
    ArrivalCheck check;
    check.started(200, body.data());
    for (size_t size = 100; size < body.size(); size += 100) check.arrived(size);
    check.arrived(body.size());
    check.ended();
    auto results = check.result(body);
    ASSERT_TRUE(results.has_value());
    EXPECT_EQ(results->Logs, decodeLogResults(body)->Logs);

    // Another body, or one that went on past what was followed, is not it.
    EXPECT_FALSE(check.result(std::string(body)).has_value());
    EXPECT_FALSE(check.result(std::string_view(body).substr(0, body.size() - 1)).has_value());
}

TEST(ArrivalCheck, FollowsNothingButASuccessfulResponse) {
    const std::string body = R"({"logs":{"a":"x"}})";
    ArrivalCheck check;
    check.started(500, body.data());
    check.arrived(body.size());
    check.ended();
    EXPECT_FALSE(check.result(body).has_value());

    // A body that replaces it (after a redirect, say) is followed afresh.
    check.started(200, body.data());
    check.arrived(body.size());
    check.ended();
    EXPECT_TRUE(check.result(body).has_value());
}

TEST(ArrivalCheck, EndsWithoutABody) {
    ArrivalCheck check;
    EXPECT_FALSE(check.result("").has_value());
}

}  // namespace
}  // namespace tavrik::mm
