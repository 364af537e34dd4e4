/*
 * Decides how an https request reaches its host from environment variables, read through the
 * injected EnvLookup so tests can supply a map. Loopback hosts and hosts matched by no_proxy or
 * NO_PROXY go direct. Any other host gets the first non-empty value of https_proxy, HTTPS_PROXY,
 * all_proxy or ALL_PROXY, cut down to its host:port. An empty server means that no variable named
 * one.
 */
#include "cli-common/platform/windows/proxy.h"

#include "cli-common/text/ascii.h"
#include "cli-common/url/url.h"

namespace tavrik::platform::windows {

namespace {

// A variable that is set but empty counts as unset, so the next name is tried. For example,
// https_proxy="" with HTTPS_PROXY="b:2" gives "b:2".
std::string firstSet(const EnvLookup& env, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (auto v = env(name); v && !v->empty()) return *v;
    return {};
}

std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

bool excluded(const std::string& host, const std::string& noProxy) {
    std::size_t start = 0;
    // The <= test lets an empty list or a trailing comma yield one last empty entry, which the
    // check below skips.
    while (start <= noProxy.size()) {
        std::size_t comma = noProxy.find(',', start);
        if (comma == std::string::npos) comma = noProxy.size();
        std::string entry = text::ToLower(trimmed(noProxy.substr(start, comma - start)));
        start = comma + 1;
        if (entry == "*") return true;
        // The leading dot is dropped, so ".example.com" matches example.com itself as well as its
        // subdomains.
        if (!entry.empty() && entry[0] == '.') entry.erase(0, 1);
        if (entry.empty()) continue;
        if (host == entry) return true;
        // A suffix counts only on a label boundary: "api.example.com" matches "example.com", but
        // "badexample.com" does not.
        if (host.size() > entry.size() &&
            host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
            host[host.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

// "http://user:pw@proxy:3128/" -> "proxy:3128"
std::string serverOf(std::string proxy) {
    // The order matters. Cutting the scheme first keeps "://" from being taken as the path's
    // slash, and cutting the path before looking for '@' keeps an '@' in a path from being read as
    // credentials.
    if (auto scheme = proxy.find("://"); scheme != std::string::npos) proxy.erase(0, scheme + 3);
    if (auto slash = proxy.find('/'); slash != std::string::npos) proxy.erase(slash);
    if (auto at = proxy.rfind('@'); at != std::string::npos) proxy.erase(0, at + 1);
    return proxy;
}

}  // namespace

ProxyChoice ChooseProxy(const std::string& host, const EnvLookup& env) {
    ProxyChoice choice;
    if (url::IsLoopbackHost(host) || excluded(host, firstSet(env, {"no_proxy", "NO_PROXY"}))) {
        choice.direct = true;
        return choice;
    }
    choice.server =
        serverOf(firstSet(env, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}));
    return choice;
}

}  // namespace tavrik::platform::windows
