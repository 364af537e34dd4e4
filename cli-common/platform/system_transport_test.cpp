/*
 * Tests ParseReadTimeout on the default, the bounds and malformed text. It also checks that the
 * settings maker hands its read time-out to the base maker while keeping the caller's own limit.
 * Last, it checks that the trace wraps a transport only when asked for, and that the trace writes
 * the request and the answer to standard error.
 */
#include "cli-common/platform/system_transport.h"

#include <gtest/gtest.h>

namespace tavrik::platform {
namespace {

TEST(ReadTimeoutSetting, Values) {
    using std::chrono::seconds;
    EXPECT_EQ(*ParseReadTimeout(std::nullopt), seconds(120));
    EXPECT_EQ(*ParseReadTimeout(""), seconds(120));
    EXPECT_EQ(*ParseReadTimeout("0"), seconds(0));
    EXPECT_EQ(*ParseReadTimeout("2"), seconds(2));
    EXPECT_EQ(*ParseReadTimeout("86400"), seconds(86400));
    // In order, these are a sign, a fraction, a leading blank, a unit, one second over a day, a
    // number too long, and a letter.
    for (const char* bad : {"-1", "1.5", " 2", "2s", "86401", "99999999999999999999", "x"})
        EXPECT_FALSE(ParseReadTimeout(bad)) << bad;
}

// Answers every request with a 204 and no network. Its type shows whether the maker returned the
// base's transport unwrapped.
class Recorder : public Transport {
public:
    Result<Response> RoundTrip(Request&) override {
        Response r;
        r.statusText = "204 No Content";
        return r;
    }
};

TEST(SettingsTransportMaker, AppliesTheReadTimeoutAndTheTrace) {
    std::vector<TransportOptions> made;
    // `made` keeps every option set the maker hands to `base`, so the test can inspect what it
    // passed on.
    auto base = [&](TransportOptions o) -> std::shared_ptr<Transport> {
        made.push_back(o);
        return std::make_shared<Recorder>();
    };
    TransportSettings quiet;
    quiet.readTimeout = std::chrono::seconds(7);
    TransportOptions options;
    options.timeout = std::chrono::seconds(30);
    auto plain = NewSettingsTransportMaker(quiet, base)(options);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].readTimeout, std::chrono::seconds(7));
    EXPECT_EQ(made[0].timeout, std::chrono::seconds(30)) << "the caller's own limit stays";
    EXPECT_NE(dynamic_cast<Recorder*>(plain.get()), nullptr) << "no trace asked for";

    // A copy of `quiet`, so the 7 second time-out stays and only tracing differs.
    TransportSettings tracing = quiet;
    tracing.trace = true;
    auto traced = NewSettingsTransportMaker(tracing, base)(options);
    // With tracing on, the maker returns a wrapper around the Recorder, not the Recorder itself.
    EXPECT_EQ(dynamic_cast<Recorder*>(traced.get()), nullptr);
    Request req;
    req.url = "https://h/x";
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(traced->RoundTrip(req).ok());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("> GET https://h/x\n"), std::string::npos) << err;
    EXPECT_NE(err.find("< 204 No Content ("), std::string::npos) << err;
}

}  // namespace
}  // namespace tavrik::platform
