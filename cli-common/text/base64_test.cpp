/*
 * Checks that base64url round-trips inputs of every length from zero to seven and matches fixed
 * encodings, and that both decoders refuse malformed input with the exact message each one gives.
 */
#include "cli-common/text/base64.h"

#include <gtest/gtest.h>

namespace tavrik::text {
namespace {

TEST(Base64URL, RoundTripsEveryLengthOfAGroup) {
    std::string bytes;
    for (int n = 0; n < 8; ++n) {
        auto back = DecodeBase64URL(EncodeBase64URL(bytes));
        ASSERT_TRUE(back.ok()) << n;
        EXPECT_EQ(*back, bytes);
        // The byte is appended after the check, so lengths 0 through 7 are tried; odd steps add
        // bytes above 0x7F, which exercises the unsigned conversions.
        bytes += static_cast<char>(n % 2 ? 0xfb - n : n);
    }
    EXPECT_EQ(EncodeBase64URL("\xfb\xff"), "-_8");
    EXPECT_EQ(*DecodeBase64URL("Zm8="), "fo");
}

TEST(Base64URL, RefusesOtherAlphabetsAndImpossibleLengths) {
    struct Case {
        std::string_view in, why;
    } cases[] = {
        {"+/8", "illegal base64 data at input byte 0"},
        {"ab=c", "illegal base64 data at input byte 2"},
        {"abcde", "illegal base64 data: bad length"},
        {"abcde==", "illegal base64 data: bad length"},
    };
    // Only trailing '=' is stripped, so "ab=c" fails at offset 2, and '+' is outside the URL
    // alphabet.
    for (const auto& c : cases) {
        auto got = DecodeBase64URL(c.in);
        ASSERT_FALSE(got.ok()) << c.in;
        EXPECT_EQ(got.error().message(), c.why) << c.in;
    }
}

TEST(Base64, DecodesPaddedGroupsAcrossBlanks) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"", ""},
        {"ZGV2", "dev"},
        {"aw==", "k"},
        {"ZGU=", "de"},
        {" ZG\n  V2\r\n", "dev"},  // folded lines
        {"+/8=", "\xfb\xff"},
        {"6eno", "\xe9\xe9\xe8"},
    };
    for (const auto& c : cases) {
        auto got = DecodeBase64(c.in);
        ASSERT_TRUE(got.ok()) << c.in;
        EXPECT_EQ(*got, c.out) << c.in;
    }
}

TEST(Base64, RefusesWhatIsNotPaddedStandardBase64) {
    // These fail in different ways: a group without padding, a letter after '=', data after a
    // padded group, URL-alphabet bytes, other bytes, and '=' opening a group.
    for (std::string_view bad :
         {"%%%%", "ZGV", "ZG=V", "Z===", "ZA==ZGV2", "ZG\xea\xeaV2", "-_8=", "ZGV2=", "="}) {
        auto got = DecodeBase64(bad);
        ASSERT_FALSE(got.ok()) << bad;
        EXPECT_EQ(got.error().message(), "illegal base64 data") << bad;
    }
}

}  // namespace
}  // namespace tavrik::text
