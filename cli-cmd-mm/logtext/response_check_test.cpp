#include "cli-cmd-mm/logtext/response_check.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrik::logtext {
namespace {

using Verdict = ResponseShapeReader::Verdict;

// Reads `body` handed over `piece` bytes at a time, as it would arrive.
Verdict readInPieces(ResponseShapeReader& reader, const std::string& body, size_t piece) {
    Verdict v = Verdict::Reading;
    for (size_t size = piece; size < body.size() && v == Verdict::Reading; size += piece)
        v = reader.advance(std::string_view(body).substr(0, size), false);
    if (v == Verdict::Reading) v = reader.advance(body, true);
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

TEST(ResponseShapeReader, ReadsTheCommonFormAsTheCheckReadsIt) {
    const std::string text = escapedText();
    const std::string bodies[] = {
        R"({"logs":{}})",
        R"({"logs":{"a":"x","b":""}})",
        " \n{ \"logs\" :\t{ \"b\" : \"" + text + "\" , \"a\":\"" + text + "\" } } \r\n",
        R"({"logs":{"a":"first","a":"last"}})",
    };
    for (const auto& body : bodies) {
        auto checked = readInstanceLogs(body);
        ASSERT_TRUE(checked.ok()) << body;
        for (size_t piece :
             {size_t{1}, size_t{7}, size_t{63}, size_t{64}, size_t{65}, body.size()}) {
            ResponseShapeReader reader;
            ASSERT_EQ(readInPieces(reader, body, piece), Verdict::Read) << body << " / " << piece;
            EXPECT_EQ(reader.results(body).Logs, checked->Logs) << body << " / " << piece;
        }
    }
}

TEST(ResponseShapeReader, GivesUpOnAnyOtherFormAndOnFaults) {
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
            ResponseShapeReader reader;
            EXPECT_EQ(readInPieces(reader, body, piece), Verdict::GaveUp) << body << " / " << piece;
            EXPECT_TRUE(reader.results(body).Logs.empty());
        }
}

// The transport's side of the exchange, played by hand on one thread.
TEST(ResponseFollower, GivesTheInstancesOfTheBodyItFollowedWhole) {
    const std::string body = R"({"logs":{"b":")" + escapedText() + R"(","a":"x"}})";
    text::ArrivingBytes arriving(body.data());
    ResponseFollower check;
    check.follow(arriving);
    for (size_t size = 100; size < body.size(); size += 100) arriving.publish(size);
    arriving.publish(body.size());
    check.end();
    auto results = check.result(body);
    ASSERT_TRUE(results.has_value());
    EXPECT_EQ(results->Logs, readInstanceLogs(body)->Logs);

    // Another body, or one that went on past what was followed, is not it.
    EXPECT_FALSE(check.result(std::string(body)).has_value());
    EXPECT_FALSE(check.result(std::string_view(body).substr(0, body.size() - 1)).has_value());
}

TEST(ResponseFollower, ForgetsABodyNotWorthFollowing) {
    const std::string body = R"({"logs":{"a":"x"}})";
    text::ArrivingBytes first(body.data());
    ResponseFollower check;
    check.follow(first);
    first.publish(body.size());
    check.end();
    ASSERT_TRUE(check.result(body).has_value());

    // A body that replaces it (after a redirect, say) and is not followed
    // leaves nothing of the first.
    check.forget();
    check.end();
    EXPECT_FALSE(check.result(body).has_value());

    // One that is followed afresh is read afresh.
    text::ArrivingBytes again(body.data());
    check.follow(again);
    again.publish(body.size());
    check.end();
    EXPECT_TRUE(check.result(body).has_value());
}

TEST(ResponseFollower, EndsWithoutABody) {
    ResponseFollower check;
    check.end();
    EXPECT_FALSE(check.result("").has_value());
}

}  // namespace
}  // namespace tavrik::logtext
