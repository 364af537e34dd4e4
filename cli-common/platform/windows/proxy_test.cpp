/*
 * A table test for ChooseProxy. Each case gives a host and a small environment map, together with
 * the expected direct flag and proxy server. The cases cover the lookup order, the stripping of
 * scheme and credentials, loopback hosts, and NO_PROXY domain, suffix and star entries.
 */
#include "cli-common/platform/windows/proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace tavrik::platform::windows {
namespace {

TEST(WindowsProxyTest, ChoosesFromTheEnvironment) {
    struct Case {
        const char* name;
        std::string host;
        std::map<std::string, std::string> env;
        bool direct;
        std::string server;
    };
    // Scheme, credentials and trailing slash are all stripped, so every case that routes through
    // this value expects "proxy.corp:3128".
    const std::string proxy = "http://user:pw@proxy.corp:3128/";
    const Case cases[] = {
        {"nothing set", "api.example.com", {}, false, ""},
        {"HTTPS_PROXY", "api.example.com", {{"HTTPS_PROXY", proxy}}, false, "proxy.corp:3128"},
        {"lower case first",
         "api.example.com",
         {{"https_proxy", "a:1"}, {"HTTPS_PROXY", "b:2"}},
         false,
         "a:1"},
        {"ALL_PROXY", "api.example.com", {{"ALL_PROXY", "c:3"}}, false, "c:3"},
        {"loopback", "127.0.0.1", {{"HTTPS_PROXY", proxy}}, true, ""},
        {"localhost name", "auth.localhost", {{"HTTPS_PROXY", proxy}}, true, ""},
        {"NO_PROXY domain",
         "api.example.com",
         {{"HTTPS_PROXY", proxy}, {"NO_PROXY", "other.org, .example.com"}},
         true,
         ""},
        {"NO_PROXY is no suffix match",
         "badexample.com",
         {{"HTTPS_PROXY", proxy}, {"NO_PROXY", "example.com"}},
         false,
         "proxy.corp:3128"},
        {"NO_PROXY star", "api.example.com", {{"HTTPS_PROXY", proxy}, {"no_proxy", "*"}}, true, ""},
    };
    for (const auto& c : cases) {
        // A missing name gives nullopt, which is how an unset variable looks to ChooseProxy.
        auto env = [&](const std::string& name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        ProxyChoice got = ChooseProxy(c.host, env);
        // The case name is streamed with each expectation so that a failure points at its row.
        EXPECT_EQ(got.direct, c.direct) << c.name;
        EXPECT_EQ(got.server, c.server) << c.name;
    }
}

}  // namespace
}  // namespace tavrik::platform::windows
