/*
 * Tests BuildURL with every environment in the table and with names outside it, including case and
 * whitespace variants.
 */
#include "cli-common/environments/environments.h"

#include <gtest/gtest.h>

namespace tavrik::environments {
namespace {

TEST(BuildURL, InsertsTheEnvironmentSuffixAfterTheFirstLabel) {
    const std::string pattern = "https://api%s.example.test/v1/x";
    struct Case {
        std::string env;
        std::string want;
    } cases[] = {
        {"prod", "https://api.example.test/v1/x"},
        {"dev", "https://api-dev.example.test/v1/x"},
        {"stage", "https://api-stg.example.test/v1/x"},
        {"staging", "https://api-staging.example.test/v1/x"},
        {"int", "https://api-int.example.test/v1/x"},
    };
    for (const auto& c : cases) {
        auto got = BuildURL(pattern, c.env);
        ASSERT_TRUE(got.ok()) << c.env;
        EXPECT_EQ(*got, c.want) << c.env;
    }
}

TEST(BuildURL, RejectsNamesOutsideTheTableWithTheSharedError) {
    // "Prod", "PROD" and "prod " show that lookup is exact, with no case folding or trimming.
    for (const std::string env : {"Prod", "", "foo", "prod ", "PROD"}) {
        auto got = BuildURL("https://api%s.example.test", env);
        ASSERT_FALSE(got.ok()) << env;
        EXPECT_EQ(got.error().message(), "invalid environment");
        EXPECT_TRUE(got.error().Is(ErrInvalidEnv));
        // Checks that Is still finds ErrInvalidEnv after the error is wrapped with added context.
        EXPECT_TRUE(wrap("generate URL for environment foo", got.error()).Is(ErrInvalidEnv));
    }
}

}  // namespace
}  // namespace tavrik::environments
