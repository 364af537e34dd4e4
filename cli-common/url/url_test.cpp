/*
 * Checks the URL helpers against fixed tables of inputs and expected outputs: splitting and
 * joining, loopback hosts, the exact errors Parse gives, resolving against a base, origins, wire
 * normalization, and query and form escaping both ways. Each table test loops over its cases and
 * streams the input into any failure, so a failing case names itself. The tests share no state and
 * may run in any order.
 */
#include "cli-common/url/url.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tavrik::url {
namespace {

using namespace std::literals;

TEST(URL, SplitAndJoinKeepEveryPiece) {
    // Split keeps the scheme's case as written; Join leaves out the fragment unless asked for it,
    // and Host lowers the case and strips user info, port and the IPv6 brackets.
    const Parts p = Split("HTTPS://u@h:1/a/b?q=1#frag");
    EXPECT_EQ(p.scheme, "HTTPS");
    EXPECT_EQ(p.authority, "u@h:1");
    EXPECT_EQ(p.path, "/a/b");
    EXPECT_EQ(p.query, "q=1");
    EXPECT_EQ(p.fragment, "frag");
    EXPECT_EQ(Join(p), "HTTPS://u@h:1/a/b?q=1");
    EXPECT_EQ(Join(p, true), "HTTPS://u@h:1/a/b?q=1#frag");
    EXPECT_EQ(Host("u@WWW.Example:8443"), "www.example");
    EXPECT_EQ(Host("[::1]:8443"), "::1");
}

TEST(URL, LoopbackHostsAreThisMachineOnly) {
    for (const char* host : {"localhost", "mm.tavrik.localhost", "127.0.0.1", "127.9.9.9", "::1"})
        EXPECT_TRUE(IsLoopbackHost(host)) << host;
    for (const char* host : {"localhost.example", "mylocalhost", "128.0.0.1", "::ffff:127.0.0.1",
                             "", "1270.0.0.1.example"})
        EXPECT_FALSE(IsLoopbackHost(host)) << host;
}

// Each case holds the whole expected text, including the `parse "<raw>":` prefix that quotes the
// input; the last case shows that a colon before any "/" after a blank is refused as a path colon.
TEST(URL, ParseRefusesWhatAUserCannotMean) {
    struct {
        std::string in, error;
    } cases[] = {
        {"https://h/\x7f", R"(parse "https://h/\x7f": net/url: invalid control character in URL)"},
        {"://h/x", R"(parse "://h/x": missing protocol scheme)"},
        {"https://h:8x/", R"(parse "https://h:8x/": invalid port ":8x" after host)"},
        {"https://[::1]x/", R"(parse "https://[::1]x/": invalid port "x" after host)"},
        {"https://[::1/", R"(parse "https://[::1/": missing ']' in host)"},
        {"a b:c/d", R"(parse "a b:c/d": first path segment in URL cannot contain colon)"},
    };
    for (const auto& c : cases) {
        auto got = Parse(c.in);
        ASSERT_FALSE(got.ok()) << c.in;
        EXPECT_EQ(got.error().message(), c.error);
    }
    // A successful Parse returns the scheme lower-cased, with a bracketed IPv6 host and a numeric
    // port accepted.
    auto ok = Parse("HTTPS://[::1]:8443/p");
    ASSERT_TRUE(ok.ok()) << ok.error().message();
    EXPECT_EQ(ok->scheme, "https");
    // A leading "///" is not taken as an empty authority: the whole text stays in the path, and
    // the colon after "/" is not read as a scheme.
    auto path = Parse("///x:y");
    ASSERT_TRUE(path.ok());
    EXPECT_FALSE(path->hasAuthority);
    EXPECT_EQ(path->path, "///x:y");
}

TEST(URL, ResolveOriginNormalize) {
    // The base has a port and a query, so each case shows which of them survives; "?p=2" keeps the
    // base path, "//other/y" keeps only the scheme, and an absolute reference loses its fragment.
    const std::string base = "https://h:8443/a/b/c?q=1";
    const std::pair<std::string, std::string> refs[] = {
        {"/x", "https://h:8443/x"},         {"d", "https://h:8443/a/b/d"},
        {"../d?z", "https://h:8443/a/d?z"}, {"?p=2", "https://h:8443/a/b/c?p=2"},
        {"//other/y", "https://other/y"},   {"http://plain/z#f", "http://plain/z"},
    };
    for (const auto& [ref, want] : refs) EXPECT_EQ(Resolve(base, ref), want) << ref;

    // The default port 443 of https and the user info are dropped; a non-default port stays, with
    // the IPv6 brackets.
    EXPECT_EQ(Origin("HTTPS://User@Host.Example:443/p?q"), "https://host.example");
    EXPECT_EQ(Origin("https://[::1]:8443/"), "https://[::1]:8443");
    EXPECT_EQ(Origin("/relative"), "");

    // An escaped "/" stays escaped, a lower-case escape and brackets in an already valid path stay
    // byte for byte, and a blank becomes %20 in the path and the query alike.
    const std::pair<std::string, std::string> wire[] = {
        {"https://h/p/a%2Fb", "https://h/p/a%2Fb"},
        {"https://h/p/a b", "https://h/p/a%20b"},
        {"https://h/p/%7e[x]", "https://h/p/%7e[x]"},
        {"https://h/p?x=a b", "https://h/p?x=a%20b"},
    };
    for (const auto& [in, want] : wire) {
        auto got = Normalize(in);
        ASSERT_TRUE(got.ok()) << in;
        EXPECT_EQ(got.value(), want);
    }
    // Normalize's errors lack the `parse "..."` prefix that Parse adds.
    EXPECT_EQ(Normalize("https://h/p\n").error().message(),
              "net/url: invalid control character in URL");
    EXPECT_EQ(Normalize("https://h/a b%zz").error().message(), "invalid URL escape \"%zz\"");
    EXPECT_FALSE(Normalize("no-scheme/x").ok());
}

TEST(URL, ResolveFollowsTheStandardsExamples) {
    // The targets as written in RFC 3986's examples; Resolve gives what is
    // requested, so a target's fragment is left out.
    const std::string base = "http://a/b/c/d;p?q";
    const std::pair<std::string, std::string> refs[] = {
        // Normal.
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // Abnormal.
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
        // Empty segments are segments: ".." takes back only the last one.
        {"c//d/..", "http://a/b/c/c//"},
        {"/x//..//y/./", "http://a/x//y/"},
    };
    for (const auto& [ref, want] : refs)
        EXPECT_EQ(Resolve(base, ref), want.substr(0, want.find('#'))) << ref;

    // The last base segment "b" is replaced, and ".." removes only the empty segment after "c/".
    EXPECT_EQ(Resolve("https://h/a/b", "c//d/.."), "https://h/a/c//");
    // A base without a path resolves as if its path were "/".
    EXPECT_EQ(Resolve("https://h", "c/../d"), "https://h/d");
}

TEST(URL, QueryUnescapeAndFormDecode) {
    struct Case {
        std::string_view in;
        std::string_view strict;  // "" with `fails`
        bool fails;
        std::string_view lenient;
    } cases[] = {
        {"a+b%20c", "a b c", false, "a b c"}, {"%7e%7E%00", "~~\0"sv, false, "~~\0"sv},
        {"100%", "", true, "100%"},           {"%4", "", true, "%4"},
        {"%zz+", "", true, "%zz "},           {"", "", false, ""},
    };
    for (const auto& c : cases) {
        auto got = QueryUnescape(c.in);
        EXPECT_EQ(!got.ok(), c.fails) << c.in;
        if (got.ok()) {
            EXPECT_EQ(*got, c.strict) << c.in;
        }
        EXPECT_EQ(FormDecode(c.in), c.lenient) << c.in;
    }
    EXPECT_EQ(QueryUnescape("x%zz").error().message(), "invalid URL escape \"%zz\"");
}

TEST(URL, QueryAndPercentEscape) {
    struct Case {
        std::string_view in, query, percent;
    } cases[] = {
        {"My Impl", "My+Impl", "My%20Impl"},
        {"a-b_c.d~e", "a-b_c.d~e", "a-b_c.d~e"},
        {"a+b&c=d/\xc3\xa9", "a%2Bb%26c%3Dd%2F%C3%A9", "a%2Bb%26c%3Dd%2F%C3%A9"},
        {"\0\x7f%?#*"sv, "%00%7F%25%3F%23%2A", "%00%7F%25%3F%23%2A"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
        EXPECT_EQ(PercentEscape(c.in), c.percent) << c.in;
        // FormDecode must give back the original bytes from QueryEscape's output, UTF-8 bytes
        // included.
        EXPECT_EQ(FormDecode(c.query), c.in) << c.in;
    }
    // The blank in the key becomes "+", and an empty value still keeps its "=".
    EXPECT_EQ(FormEncode({{"grant type", "a&b"}, {"x", ""}}), "grant+type=a%26b&x=");
}

TEST(URL, SplitQueryKeepsPairsAsWritten) {
    using Pairs = std::vector<std::pair<std::string_view, std::string_view>>;
    // Pairs split on "&" and then on the first "=" only; values stay escaped, even malformed ones.
    EXPECT_EQ(SplitQuery("b=2&&a&c=x=y&=v&k=%zz+"),
              (Pairs{{"b", "2"}, {"a", ""}, {"c", "x=y"}, {"", "v"}, {"k", "%zz+"}}));
    EXPECT_EQ(SplitQuery(""), Pairs{});
    EXPECT_EQ(SplitQuery("&"), Pairs{});

    using Decoded = std::vector<std::pair<std::string, std::string>>;
    // "a;b=1" is dropped for its ";" and "c=%zz" for its bad escape; a repeated key "b" is kept
    // both times, in order.
    EXPECT_EQ(ParseQuery("b=x+y&a;b=1&c=%zz&d=%41&e&b=2"),
              (Decoded{{"b", "x y"}, {"d", "A"}, {"e", ""}, {"b", "2"}}));
}

}  // namespace
}  // namespace tavrik::url
