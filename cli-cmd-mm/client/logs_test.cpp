/*
 * Drives RetrieveLogs against a fake service through ClientOnFake. The tests check the URL and
 * method sent, that bad input fails without any request, and the message each status or transport
 * failure yields. Every case builds its own ClientOnFake, so `seen` holds only that case's
 * requests.
 */
#include <gtest/gtest.h>

#include "cli-cmd-mm/client/client.h"
#include "cli-cmd-mm/client/client_testing.h"

namespace tavrik::mm {
namespace {

using testing::ClientOnFake;
using testing::kBase;

// The URL expected for function "f1" with no span, i.e. the fake's function base is kBase plus
// "/functions".
const std::string kLog = std::string(kBase) + "/functions/f1/log";

TEST(RetrieveLogs, AsksForTheSpanOnlyWhenOneIsGiven) {
    struct Case {
        std::int64_t seconds;
        std::string url;
    } cases[] = {
        {0, kLog},
        {3600, kLog + "?seconds=3600"},
        {1, kLog + "?seconds=1"},
    };
    for (const auto& c : cases) {
        // A fresh fake per case, so the size-1 check on `seen` counts only this iteration's
        // request.
        ClientOnFake f;
        auto r = f.client.RetrieveLogs("f1", c.seconds);
        ASSERT_TRUE(r) << r.error().message();
        ASSERT_EQ(f.service->seen.size(), 1u);
        EXPECT_EQ(f.only().method, "GET");
        EXPECT_EQ(f.only().url, c.url);
    }
}

TEST(RetrieveLogs, RefusesANegativeSpanWithoutARequest) {
    ClientOnFake f;
    auto r = f.client.RetrieveLogs("f1", -1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "Invalid time range provided, only positive values are supported: -1");
    EXPECT_TRUE(f.service->seen.empty());
}

TEST(RetrieveLogs, ReportsAnUnparsableURLWithoutARequest) {
    ClientOnFake f;
    // A control byte in the name makes parseURL fail, and the wrapped message carries the name
    // escaped as "\x01".
    auto r = f.client.RetrieveLogs("f\x01", 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "Error when building match function log URL: parse \"" + std::string(kBase) +
                  "/functions/f\\x01/log\": net/url: invalid control character in URL");
    EXPECT_TRUE(f.service->seen.empty());
}

TEST(RetrieveLogs, JudgesEachStatus) {
    struct Case {
        int status;
        std::string body;
        bool ok;
        std::string want;
    } cases[] = {
        {200, "", true, ""},
        {200, "{\"logs\":{}}", true, "{\"logs\":{}}"},
        {404, "{\"detail\":\"gone\"}", false, "no logs found for match function 'f1'"},
        {403, "b", false, "not authorized to issue Logs command\nb"},
        {401, "b", false, "got unexpected status code 401 on Logs\nb"},
        {500, "b", false, "got unexpected status code 500 on Logs\nb"},
    };
    for (const auto& c : cases) {
        ClientOnFake f;
        f.service->reply = {c.status, c.body, ""};
        auto r = f.client.RetrieveLogs("f1", 0);
        ASSERT_EQ(r.ok(), c.ok) << c.status;
        EXPECT_EQ(c.ok ? *r : r.error().message(), c.want);
    }
}

TEST(RetrieveLogs, WordsATransportFailure) {
    ClientOnFake f;
    f.service->reply.failure = "timed out";
    auto r = f.client.RetrieveLogs("f1", 60);
    ASSERT_FALSE(r);
    // The transport error is embedded after the function name, with the full URL including
    // "?seconds=60" and the trailing newline RetrieveLogs adds.
    EXPECT_EQ(r.error().message(), "while retrieving logs for match function 'f1' : Get \"" + kLog +
                                       "?seconds=60\": timed out\n");
}

}  // namespace
}  // namespace tavrik::mm
