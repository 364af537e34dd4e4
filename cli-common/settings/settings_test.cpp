/*
 * Checks that Read turns an environment into Settings, that Transport carries those settings on,
 * and that CheckServiceSettings names bad values. Each case builds a MapEnvironment from a map of
 * variables and an account home. Some expectations differ on Windows, where HOME is ignored and
 * the profile folder is always the home.
 */
#include "cli-common/settings/settings.h"

#include <gtest/gtest.h>

#include <tuple>

namespace tavrik::settings {
namespace {

// The default account home "/home/acct" is what the environment reports as AccountHome. A test
// expecting that value therefore shows that Read fell back from HOME.
Settings read(std::map<std::string, std::string> vars, std::string accountHome = "/home/acct") {
    return Read(platform::MapEnvironment(std::move(vars), std::move(accountHome)));
}

// With no variables at all, every field keeps its default and the read time-out is pinned at 120
// s. The check passes, and with no token there are no secrets for the trace to hide.
TEST(Settings, DefaultsWhenNothingIsSet) {
    Settings s = read({});
    EXPECT_EQ(s.home, "/home/acct");
    EXPECT_FALSE(s.legacySignIn);
    EXPECT_EQ(s.browser, "");
    EXPECT_EQ(s.identityDomain, "corvane.orlix.io");
    EXPECT_EQ(s.matchmakingDomain, "services.orlix.io");
    EXPECT_EQ(s.token, "");
    EXPECT_EQ(s.readTimeout, std::chrono::seconds(120));
    EXPECT_FALSE(s.trace);
    EXPECT_FALSE(CheckServiceSettings(s));
    EXPECT_TRUE(s.Transport().secrets.empty());
}

// Read passes values through nonEmpty, so an empty string falls back just like an unset variable.
// The check still passing shows that an empty TAVRIK_READ_TIMEOUT is accepted rather than
// reported.
TEST(Settings, EmptyValuesCountAsUnset) {
    Settings s = read({{"HOME", ""},
                       {"TAVRIK_IDENTITY_DOMAIN", ""},
                       {"TAVRIK_MATCHMAKING_DOMAIN", ""},
                       {"TAVRIK_DEBUG", ""},
                       {"TAVRIK_READ_TIMEOUT", ""}});
    EXPECT_EQ(s.home, "/home/acct");
    EXPECT_EQ(s.identityDomain, "corvane.orlix.io");
    EXPECT_EQ(s.matchmakingDomain, "services.orlix.io");
    EXPECT_FALSE(s.trace);
    EXPECT_FALSE(CheckServiceSettings(s));
    // With HOME empty and an empty account home, the home stays empty.
    EXPECT_EQ(read({}, "").home, "") << "no home at all";
}

// Read compares the value with "1" exactly, so padded spellings, "true" and an unset variable all
// leave the legacy sign-in off.
TEST(Settings, OnlyJwtDisableOneSelectsTheLegacySignIn) {
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {"1", true},  {"true", false}, {"1 ", false},         {" 1", false},
        {"0", false}, {"", false},     {std::nullopt, false},
    };
    for (const auto& [value, legacy] : cases) {
        std::map<std::string, std::string> vars;
        if (value) vars["JWT_DISABLE"] = *value;
        EXPECT_EQ(read(vars).legacySignIn, legacy) << value.value_or("<unset>");
    }
}

// TAVRIK_DEBUG turns the trace on with any non-empty value, here "api". A "7" becomes a read
// time-out of 7 s.
TEST(Settings, ValuesAreTakenAndCarriedToTheTransports) {
    Settings s = read({{"HOME", "/h"},
                       {"BROWSER", "firefox"},
                       {"TAVRIK_TOKEN", "tok"},
                       {"TAVRIK_DEBUG", "api"},
                       {"TAVRIK_READ_TIMEOUT", "7"}});
#ifdef _WIN32
    EXPECT_EQ(s.home, "/home/acct") << "the profile folder, whatever HOME says";
#else
    EXPECT_EQ(s.home, "/h");
#endif
    EXPECT_EQ(s.browser, "firefox");
    EXPECT_EQ(s.token, "tok");
    auto t = s.Transport();
    EXPECT_TRUE(t.trace);
    EXPECT_EQ(t.readTimeout, std::chrono::seconds(7));
    EXPECT_EQ(t.secrets, std::vector<std::string>{"tok"}) << "the trace never shows the token";
}

#ifdef _WIN32
// The profile "C:\\" already ends in a separator, so no second backslash is added, and an empty
// TAVRIK_CONFIG falls back to the profile folder.
TEST(Settings, TheConfigurationFileIsInTheProfileFolderUnlessNamed) {
    const std::vector<std::tuple<std::map<std::string, std::string>, std::string, std::string>>
        cases = {
            {{{"HOME", "/home/u"}}, "C:\\Users\\u", "C:\\Users\\u\\.tavrik"},
            {{}, "C:\\", "C:\\.tavrik"},
            {{{"TAVRIK_CONFIG", "D:\\ci\\t.yaml"}}, "C:\\Users\\u", "D:\\ci\\t.yaml"},
            {{{"TAVRIK_CONFIG", ""}}, "C:\\Users\\u", "C:\\Users\\u\\.tavrik"},
        };
    for (const auto& [vars, profile, file] : cases) EXPECT_EQ(read(vars, profile).configFile, file);
    // HOME is ignored on Windows, so an empty profile leaves no home and hence no configuration
    // file.
    EXPECT_EQ(read({{"HOME", "C:\\h"}}, "").configFile, "") << "no profile, nothing named";
}
#else
// A HOME of "/" already ends in a slash and gives "/.tavrik". A relative TAVRIK_CONFIG is taken
// exactly as written.
TEST(Settings, TheConfigurationFileIsInTheHomeUnlessNamed) {
    const std::vector<std::pair<std::map<std::string, std::string>, std::string>> cases = {
        {{{"HOME", "/home/u"}}, "/home/u/.tavrik"},
        {{{"HOME", "/"}}, "/.tavrik"},
        {{}, "/home/acct/.tavrik"},
        {{{"HOME", "/home/u"}, {"TAVRIK_CONFIG", ""}}, "/home/u/.tavrik"},
        {{{"HOME", "/home/u"}, {"TAVRIK_CONFIG", "/etc/ci/tavrik.yaml"}}, "/etc/ci/tavrik.yaml"},
        {{{"TAVRIK_CONFIG", "relative/t.yaml"}}, "relative/t.yaml"},
    };
    for (const auto& [vars, file] : cases) EXPECT_EQ(read(vars).configFile, file) << file;
    EXPECT_EQ(read({}, "").configFile, "") << "no home, nothing named";
}
#endif

// Each case expects either the exact error text or an empty string when the check passes. With a
// token handed in, the identity domain is never checked, so its bad value passes.
TEST(CheckServiceSettings, NamesTheBadSetting) {
    struct Case {
        std::map<std::string, std::string> vars;
        std::string error;
    } cases[] = {
        {{{"TAVRIK_MATCHMAKING_DOMAIN", "a b"}},
         "invalid TAVRIK_MATCHMAKING_DOMAIN \"a b\": want a host name with an optional :port"},
        {{{"TAVRIK_IDENTITY_DOMAIN", "x/y"}},
         "invalid TAVRIK_IDENTITY_DOMAIN \"x/y\": want a host name with an optional :port"},
        // A handed-in token never reaches the identity service.
        {{{"TAVRIK_IDENTITY_DOMAIN", "x/y"}, {"TAVRIK_TOKEN", "t"}}, ""},
        {{{"TAVRIK_READ_TIMEOUT", "1.5"}},
         "invalid TAVRIK_READ_TIMEOUT \"1.5\": want a whole number of seconds"},
    };
    for (const auto& c : cases) {
        Settings s = read(c.vars);
        Error err = CheckServiceSettings(s);
        // An empty Error converts to false, so a passing check compares as "".
        EXPECT_EQ(err ? err.message() : "", c.error);
        // Read assigns readTimeout only when ParseReadTimeout succeeds. A rejected "1.5" therefore
        // leaves the 120 s default in place while CheckServiceSettings reports it.
        if (c.vars.count("TAVRIK_READ_TIMEOUT")) {
            EXPECT_EQ(s.readTimeout, std::chrono::seconds(120)) << "the default stands meanwhile";
        }
    }
}

}  // namespace
}  // namespace tavrik::settings
