#include "cli-common/platform/redact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrik::platform {
namespace {

TEST(Redact, FormsAndURLs) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"client_id=qvn_cli&grant_type=refresh_token&refresh_token=r-1",
         "client_id=qvn_cli&grant_type=refresh_token&refresh_token=[redacted]"},
        {"code=abc&code_verifier=v&redirect_uri=http%3A%2F%2Flocalhost",
         "code=[redacted]&code_verifier=[redacted]&redirect_uri=http%3A%2F%2Flocalhost"},
        // Names compare decoded and without regard to case; names that merely
        // contain a secret's name are left alone.
        {"Pass%77ord=x&ACCESS_TOKEN=y&error_code=7&codes=1",
         "Pass%77ord=[redacted]&ACCESS_TOKEN=[redacted]&error_code=7&codes=1"},
        {"code", "code"},  // no value to hide
        {"", ""},
        {"a=1&&id_token=t&", "a=1&&id_token=[redacted]&"},
    };
    for (const auto& c : cases) EXPECT_EQ(RedactForm(c.in), c.want) << c.in;

    EXPECT_EQ(RedactURL("https://h/cb?state=s&code=c1#frag"),
              "https://h/cb?state=s&code=[redacted]#frag");
    EXPECT_EQ(RedactURL("https://h/p/code=x"), "https://h/p/code=x");
    // An implicit grant's token travels in the fragment.
    EXPECT_EQ(RedactURL("https://h/cb#access_token=t1&state=s"),
              "https://h/cb#access_token=[redacted]&state=s");
}

TEST(Redact, JSONMembers) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {R"({"access_token":"a.b.c","expires_in":"3600","refresh_token":"r"})",
         R"({"access_token":"[redacted]","expires_in":"3600","refresh_token":"[redacted]"})"},
        // Layout is kept; numbers are hidden too, literals carry nothing.
        {"{\n  \"password\" : 1234,\n  \"user\": \"a\"\n}",
         "{\n  \"password\" : \"[redacted]\",\n  \"user\": \"a\"\n}"},
        {R"({"Client_Secret":null,"id_token":false})",
         R"({"Client_Secret":null,"id_token":false})"},
        // Any name ending in "token"; nested members are found; a secret's
        // name as a value is not a name.
        {R"({"outer":{"corvaneOAuthToken":"t"},"list":["password",{"x_token":"c"}]})",
         R"({"outer":{"corvaneOAuthToken":"[redacted]"},)"
         R"("list":["password",{"x_token":"[redacted]"}]})"},
        // Names compare unescaped.
        {R"({"refresh\u005ftoken":"r","pass\u0077ord":"p"})",
         R"({"refresh\u005ftoken":"[redacted]","pass\u0077ord":"[redacted]"})"},
        // A secret member holding an array or object: everything within.
        {R"({"access_token":["a1",{"k":-2.5e3,"n":null}],"x":[1,"y"]})",
         R"({"access_token":["[redacted]",{"k":"[redacted]","n":null}],"x":[1,"y"]})"},
        // A service's error code is no authorization code.
        {R"({"code":404,"message":"no such config"})",
         R"({"code":404,"message":"no such config"})"},
        // Escapes inside strings do not end them.
        {R"({"note":"say \"password\": \"x\"","password":"a\"b"})",
         R"({"note":"say \"password\": \"x\"","password":"[redacted]"})"},
        // A body cut in the middle of a value still hides what is there.
        {R"({"refresh_token":"abcd)", R"({"refresh_token":"[redacted]")"},
        {R"({"refresh_token":["abcd)", R"({"refresh_token":["[redacted]")"},
        {"plain text, password: 5", "plain text, password: 5"},
    };
    for (const auto& c : cases) EXPECT_EQ(RedactJSON(c.in), c.want) << c.in;
}

TEST(Redact, ReportsWhatItHidDecoded) {
    std::vector<std::string> found;
    (void)RedactForm("password=p%3C%26%3Ew&x=1", &found);
    (void)RedactJSON(R"({"code_verifier":"c\u002d1\"2","id_token":77})", &found);
    EXPECT_EQ(found, (std::vector<std::string>{"p<&>w", "c-1\"2", "77"}));
}

// The run's secrets, however a text writes them.
TEST(Redactor, HidesTheRunsSecretsInEveryEncoding) {
    Redactor r;
    r.Add("tok.en/AB+c=");  // base64-ish: "+", "/" and "="
    r.Add("pa ss\"w\\rd");  // a password with a blank, a quote, a backslash
    r.Add("kodé-1234");     // beyond ASCII
    r.Add("short");         // too short to hunt down
    r.Add("redacted");      // would match every marker
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"bearer tok.en/AB+c= is invalid", "bearer [redacted] is invalid"},
        {"tok.en%2FAB%2bc%3D", "[redacted]"},
        {R"({"echo":"tok.en\/AB+c="})", R"({"echo":"[redacted]"})"},
        {R"({"echo":"\u0074ok.en/AB\u002Bc="})", R"({"echo":"[redacted]"})"},
        {"pa ss\"w\\rd", "[redacted]"},
        {R"("pa ss\"w\\rd")", R"("[redacted]")"},
        {R"("pa\u0020ss\u0022w\u005crd")", R"("[redacted]")"},
        {"user=a&pw=pa+ss%22w%5Crd&x=1", "user=a&pw=[redacted]&x=1"},
        {"kodé-1234 / kod\\u00e9-1234 / kod%C3%A9-1234", "[redacted] / [redacted] / [redacted]"},
        // A secret that runs into another is hidden whole.
        {"tok.en/AB+c=pa ss\"w\\rd!", "[redacted]!"},
        {"short redacted text", "short redacted text"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(r.Text(c.in), c.want) << c.in;
}

TEST(Redactor, LearnsWhatNamesAndHeadersMark) {
    Redactor r;
    // Found by its name, then hidden where it is echoed in the same text.
    EXPECT_EQ(r.Text(R"({"access_token":"tok-12345678","note":"got tok-12345678"})"),
              R"({"access_token":"[redacted]","note":"got [redacted]"})");
    // A form sent without a form type reads as one.
    EXPECT_EQ(r.Text("grant_type=password&password=hunter2hunter2"),
              "grant_type=password&password=[redacted]");
    EXPECT_EQ(r.Text("not a form: password=x y"), "not a form: password=x y");
    r.AddHeader("Authorization", "Bearer bearer-token-4");
    r.AddHeader("Cookie", "sid=cookie-value-1; theme=dark-blue-theme");
    r.AddHeader("Set-Cookie", "next=\"cookie-value-2\"; Path=/v1/oauth2/token; HttpOnly");
    r.AddHeader("Content-Type", "application/json-not-a-secret");
    EXPECT_EQ(r.Text("hunter2hunter2 tok-12345678 bearer-token-4 cookie-value-1 dark-blue-theme "
                     "cookie-value-2 /v1/oauth2/token application/json-not-a-secret"),
              "[redacted] [redacted] [redacted] [redacted] [redacted] [redacted] "
              "/v1/oauth2/token application/json-not-a-secret");
    EXPECT_EQ(r.URL("https://h/cb?state=s#x=bearer-token-4"), "https://h/cb?state=s#x=[redacted]");
}

TEST(Redactor, IsBoundedByAnyInput) {
    Redactor r;
    // Nesting as deep as the text is long: no recursion to exhaust.
    constexpr std::size_t levels = 1000000;
    const std::string deep =
        std::string(levels, '[') + R"({"id_token":"deep-secret-1"})" + std::string(levels, ']');
    const std::string shown = r.Text(deep);
    EXPECT_EQ(shown.size(), deep.size() - std::string("deep-secret-1").size() + 10);
    EXPECT_EQ(shown.find("deep-secret-1"), std::string::npos);

    // A flood of token members does not make every later text slower.
    std::string flood = "{";
    for (int i = 0; i < 1000; ++i)
        flood +=
            "\"t" + std::to_string(i) + "_token\":\"v-" + std::to_string(100000000 + i) + "\",";
    flood += "\"end\":1}";
    (void)r.Text(flood);
    EXPECT_LE(r.Secrets().size(), 100u);
    // What the run registers itself still counts.
    r.Add("registered-late-1");
    EXPECT_EQ(r.Text("registered-late-1"), "[redacted]");
}

}  // namespace
}  // namespace tavrik::platform
