/*
 * Checks BuildOrlixIDURL against the identity domain: accepted addresses lose their path, keep any
 * query and fragment, and have "api" turned into "id". Refused addresses give either the format
 * error or the URL reader's "parse ..." error.
 */
#include "cli-common/utils/utils.h"

#include <gtest/gtest.h>

#include "cli-common/auth/corvane/credentials.h"

namespace tavrik::utils {
namespace {

// An upper-case scheme is lowered, and a path of only "/" leaves the bare origin.
TEST(BuildOrlixIDURL, TurnsTheIdentityAPIAddressIntoTheSignInOrigin) {
    const std::string domain = corvane::identityDomain();
    struct Case {
        std::string in;
        std::string want;
    } cases[] = {
        {"https://api." + domain + "/v1/core/api/login", "https://id." + domain},
        {"https://api-int." + domain + "/v1/core/api/login", "https://id-int." + domain},
        {"https://api-staging." + domain + "/x?q=1#f", "https://id-staging." + domain + "?q=1#f"},
        {"HTTPS://api." + domain + "/", "https://id." + domain},
    };
    for (const auto& c : cases) {
        auto got = BuildOrlixIDURL(c.in);
        ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().message();
        EXPECT_EQ(*got, c.want);
    }
}

TEST(BuildOrlixIDURL, RefusesOtherAddresses) {
    const std::string domain = corvane::identityDomain();
    struct Case {
        std::string in;
        std::string error;
    } cases[] = {
        {"http://api." + domain + "/v1/core/api/login", "invalid format for Orlix API URL"},
        {"https://www.example.com/v1/core/api/login", "invalid format for Orlix API URL"},
        {"https://api.example.com/", "invalid format for Orlix API URL"},
        {"https://api_x." + domain, "invalid format for Orlix API URL"},
        {"", "invalid format for Orlix API URL"},
        {"://api." + domain, "parse \"://api." + domain + "\": missing protocol scheme"},
        {"https://api." + domain + ":x/",
         "parse \"https://api." + domain + ":x/\": invalid port \":x\" after host"},
        {"https://api.\n", "parse \"https://api.\\n\": net/url: invalid control character in URL"},
    };
    // ASSERT stops at the first accepted address and prints it.
    for (const auto& c : cases) {
        auto got = BuildOrlixIDURL(c.in);
        ASSERT_FALSE(got.ok()) << c.in;
        EXPECT_EQ(got.error().message(), c.error);
    }
}

}  // namespace
}  // namespace tavrik::utils
