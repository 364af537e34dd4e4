#include "cli-common/settings/settings.h"

#include "cli-common/environments/domain.h"
#include "cli-common/text/quote.h"

namespace tavrik::settings {

namespace {

std::string nonEmpty(const platform::Environment& env, const char* name, std::string fallback) {
    auto v = env.Get(name);
    return v && !v->empty() ? *v : fallback;
}

Error checkDomain(const char* variable, const std::string& value) {
    if (environments::IsHostWithPort(value)) return {};
    return Error(std::string("invalid ") + variable + " " + text::Quote(value) +
                 ": want a host name with an optional :port");
}

// Windows programs take the profile folder as the home: a HOME set there
// belongs to a POSIX shell (Git's, Cygwin's) and may not even be a Windows
// path.
#ifdef _WIN32
constexpr bool kHomeFromVariable = false;
#else
constexpr bool kHomeFromVariable = true;
#endif

}  // namespace

std::string ConfigFileIn(const std::string& home) {
    if (home.empty()) return "";
#ifdef _WIN32
    const bool separated = home.back() == '\\' || home.back() == '/';
    return home + (separated ? "" : "\\") + ".tavrik";
#else
    return home + (home.back() == '/' ? "" : "/") + ".tavrik";
#endif
}

Settings Read(const platform::Environment& env) {
    Settings s;
    if (kHomeFromVariable) s.home = nonEmpty(env, "HOME", "");
    if (s.home.empty()) s.home = env.AccountHome();
    s.configFile = nonEmpty(env, "TAVRIK_CONFIG", ConfigFileIn(s.home));
    s.legacySignIn = env.Get("JWT_DISABLE") == "1";
    s.browser = nonEmpty(env, "BROWSER", "");
    s.identityDomain = nonEmpty(env, "TAVRIK_IDENTITY_DOMAIN", s.identityDomain);
    s.matchmakingDomain = nonEmpty(env, "TAVRIK_MATCHMAKING_DOMAIN", s.matchmakingDomain);
    s.token = nonEmpty(env, "TAVRIK_TOKEN", "");
    s.readTimeoutText = env.Get("TAVRIK_READ_TIMEOUT");
    // A bad value is reported by the commands that go on the network; the
    // others never wait for a byte.
    if (auto timeout = platform::ParseReadTimeout(s.readTimeoutText)) s.readTimeout = *timeout;
    s.trace = !nonEmpty(env, "TAVRIK_DEBUG", "").empty();
    return s;
}

platform::TransportSettings Settings::Transport() const {
    platform::TransportSettings t;
    t.readTimeout = readTimeout;
    t.trace = trace;
    if (!token.empty()) t.secrets.push_back(token);
    return t;
}

Error CheckServiceSettings(const Settings& s) {
    if (Error e = checkDomain("TAVRIK_MATCHMAKING_DOMAIN", s.matchmakingDomain)) return e;
    if (s.token.empty()) {
        if (Error e = checkDomain("TAVRIK_IDENTITY_DOMAIN", s.identityDomain)) return e;
    }
    if (!platform::ParseReadTimeout(s.readTimeoutText))
        return Error("invalid TAVRIK_READ_TIMEOUT " + text::Quote(*s.readTimeoutText) +
                     ": want a whole number of seconds");
    return {};
}

}  // namespace tavrik::settings
