/*
 * Checks, without a keyring or network, how a Session binds to an environment, how a login
 * response body is decoded, and how Timestamp reads and writes RFC 3339 text. Sessions are built
 * with a null context and only the identity domain set, so Bind works from its arguments and that
 * domain alone. Each table is walked case by case, and the case's key is streamed into any failure
 * message.
 */
#include <gtest/gtest.h>

#include "cli-common/auth/corvane/session.h"
#include "cli-common/environments/environments.h"
#include "tests/support/fake_platform.h"

namespace tavrik::corvane {
namespace {

constexpr const char* kDomain = "id.example";

std::string loginURL(const std::string& suffix) {
    return std::string("https://api") + suffix + "." + kDomain + "/v1/core/api/login";
}

Session sessionFor() {
    settings::Settings s;
    s.identityDomain = kDomain;
    return Session(nullptr, s, std::make_shared<Credentials>());
}

TEST(SessionBind, BindsTheIdentityServiceOfTheEnvironment) {
    struct Case {
        std::string env;
        std::string url;
    } cases[] = {
        {"prod", loginURL("")},      {"int", loginURL("-int")},
        {"dev", loginURL("-int")},  // development signs in at the integration service
        {"stage", loginURL("-stg")}, {"staging", loginURL("-staging")},
    };
    // Each case gets a fresh session, so no URL from an earlier Bind carries over.
    for (const auto& c : cases) {
        Session session = sessionFor();
        ASSERT_FALSE(session.Bind("tavrik", c.env)) << c.env;
        EXPECT_EQ(session.url, c.url) << c.env;
        EXPECT_EQ(session.serviceName, "tavrik-corvane-auth");
    }
}

TEST(SessionBind, UnknownEnvironmentFailsAndEmptiesOnlyTheURL) {
    // Environment names are case-sensitive: "DEV" is refused just like "foo" and the empty name.
    for (const std::string env : {"DEV", "", "foo"}) {
        Session session = sessionFor();
        // A first, successful Bind sets a URL, so the checks below show that the failed Bind
        // clears it.
        ASSERT_FALSE(session.Bind("tavrik", "prod"));
        session.record->UserName = "alice";
        session.record->AuthToken = "tok";
        Error err = session.Bind("tavrik", env);
        ASSERT_TRUE(err) << env;
        EXPECT_EQ(err.message(), "generate URL for environment " + env + ": invalid environment");
        EXPECT_TRUE(err.Is(environments::ErrInvalidEnv));
        EXPECT_EQ(session.url, "");
        EXPECT_EQ(session.serviceName, "tavrik-corvane-auth");
        EXPECT_EQ(session.record->UserName, "alice");
        // A failed Bind leaves the service name and the record's values untouched.
        EXPECT_EQ(session.record->AuthToken, "tok");
    }
}

TEST(LoginResponse, DecodesTextMembersAndRejectsANumericLifetime) {
    // expires_in is expected as text, and unknown members such as "other" are ignored.
    auto ok = decodeLoginResponse(
        R"({"access_token":"a","refresh_token":"r","expires_in":"3600","other":1})");
    ASSERT_TRUE(ok.ok()) << ok.error().message();
    EXPECT_EQ(ok->AccessToken, "a");
    EXPECT_EQ(ok->RefreshToken, "r");
    EXPECT_EQ(ok->ExpiresIn, "3600");

    // A null refresh token decodes as an empty string, and a missing expires_in is not an error.
    auto noRefresh = decodeLoginResponse(R"({"access_token":"a","refresh_token":null})");
    ASSERT_TRUE(noRefresh.ok());
    EXPECT_EQ(noRefresh->RefreshToken, "");

    struct Bad {
        std::string body;
        std::string message;
    } bad[] = {
        {R"({"access_token":"a","expires_in":3600})",
         "json: cannot unmarshal number into field loginResponse.expires_in of type string"},
        {R"(["a"])", "json: cannot unmarshal array into value of type loginResponse"},
        {"", "unexpected end of JSON input"},
        {"<html>", "invalid character '<' looking for beginning of value"},
        // Refused before the library parser reads it.
        {R"({"access_token":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
         "invalid character '[' exceeded max depth"},
    };
    for (const auto& b : bad) {
        auto got = decodeLoginResponse(b.body);
        ASSERT_FALSE(got.ok()) << b.body;
        EXPECT_EQ(got.error().message(), b.message);
    }
}

TEST(Timestamp, WritesRFC3339WithTrimmedFractionAndZone) {
    // The zero timestamp is midnight UTC on the first day of year 1, and it reports itself as
    // zero.
    EXPECT_EQ(Timestamp::Zero().RFC3339(), "0001-01-01T00:00:00Z");
    EXPECT_TRUE(Timestamp::Zero().IsZero());

    struct Case {
        std::string text;  // parsed and written back unchanged
    } cases[] = {
        {"2024-02-29T23:59:59Z"},
        {"2024-05-06T07:08:09.5+02:00"},
        {"2024-05-06T07:08:09.123456789-05:30"},
        {"1999-12-31T00:00:00.01Z"},
    };
    for (const auto& c : cases) {
        auto t = Timestamp::ParseRFC3339(c.text);
        ASSERT_TRUE(t.ok()) << c.text;
        EXPECT_EQ(t->RFC3339(), c.text);
    }
    // The instant, not the written form, decides the order.
    auto east = Timestamp::ParseRFC3339("2024-01-01T10:00:00+02:00");
    auto utc = Timestamp::ParseRFC3339("2024-01-01T09:00:00Z");
    EXPECT_TRUE(east->Before(*utc));
    testing::FakeClock clock;
    EXPECT_TRUE(Timestamp::Zero().Before(Timestamp::Now(clock)));
    // Add keeps the zone: 09:00Z plus one hour is written as 10:00Z.
    EXPECT_EQ(utc->Add(std::chrono::hours(1)).RFC3339(), "2024-01-01T10:00:00Z");
    // Adding the extreme second counts must not wrap around: INT64_MIN lands before the zero time
    // and INT64_MAX after now.
    EXPECT_TRUE(
        Timestamp::Now(clock).Add(std::chrono::seconds(INT64_MIN)).Before(Timestamp::Zero()));
    EXPECT_TRUE(
        Timestamp::Now(clock).Before(Timestamp::Now(clock).Add(std::chrono::seconds(INT64_MAX))));
    auto trailing = Timestamp::ParseRFC3339("2024-01-01T09:00:00.500000000Z");
    // Trailing zeros of the fraction are dropped when the timestamp is written.
    EXPECT_EQ(trailing->RFC3339(), "2024-01-01T09:00:00.5Z");
}

TEST(Timestamp, RejectsTextThatIsNotATimestamp) {
    // Rejected, in order: empty text, a word, a date alone, month 13, 29 February in a non-leap
    // year, hour 24, a missing zone, an empty fraction, trailing text and a one-digit offset hour.
    for (const std::string text :
         {"", "soon", "2024-01-01", "2024-13-01T00:00:00Z", "2023-02-29T00:00:00Z",
          "2024-01-01T24:00:00Z", "2024-01-01T00:00:00", "2024-01-01T00:00:00.Z",
          "2024-01-01T00:00:00Zjunk", "2024-01-01T00:00:00+2:00"}) {
        EXPECT_FALSE(Timestamp::ParseRFC3339(text).ok()) << text;
    }
}

}  // namespace
}  // namespace tavrik::corvane
