#pragma once
// The proxy an https request goes through, from the environment as other
// command-line tools read it, in the form WinHTTP takes.

#include <functional>
#include <optional>
#include <string>

namespace tavrik::platform::windows {

using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

struct ProxyChoice {
    // Loopback hosts and those NO_PROXY names go direct, whatever else is set.
    bool direct = false;
    // "host:port" of the proxy the environment names; empty: none named, so
    // the system's own proxy settings apply.
    std::string server;
};

// For a request to `host` (lower case, without brackets or port):
// https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY in that order, and
// no_proxy / NO_PROXY (comma-separated names, each matching the host and
// its subdomains; "*" matches all).
ProxyChoice ChooseProxy(const std::string& host, const EnvLookup& env);

}  // namespace tavrik::platform::windows
