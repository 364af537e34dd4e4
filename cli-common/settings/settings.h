#pragma once
// The tool's own environment variables, read once in main and carried to the
// commands, so that nothing below main reads the environment by itself
// (libcurl still reads its own: SSL_CERT_FILE, SSL_CERT_DIR, the proxies).
//
//   HOME                       where .tavrik lives (else the account's home;
//                              on Windows always the account's profile folder)
//   TAVRIK_CONFIG              the configuration file instead of <home>/.tavrik
//   JWT_DISABLE=1              the legacy password sign-in
//   BROWSER                    the program that opens the sign-in page
//   TAVRIK_IDENTITY_DOMAIN     the identity service's domain
//   TAVRIK_MATCHMAKING_DOMAIN  the matchmaking service's domain
//   TAVRIK_TOKEN               a bearer token handed in (no sign-in at all)
//   TAVRIK_READ_TIMEOUT        seconds of silence after which a request fails
//   TAVRIK_DEBUG               any non-empty value: the HTTP trace

#include <chrono>
#include <optional>
#include <string>

#include "cli-common/platform/environment.h"
#include "cli-common/platform/system_transport.h"
#include "cli-common/utils/error.h"

namespace tavrik::settings {

struct Settings {
    // HOME when not empty, else the account's home; empty when neither.
    std::string home;
    // TAVRIK_CONFIG when not empty, else <home>/.tavrik (empty without a
    // home).  Its backups and its lock sit beside it.
    std::string configFile;
    bool legacySignIn = false;
    std::string browser;
    std::string identityDomain = "corvane.orlix.io";
    std::string matchmakingDomain = "services.orlix.io";
    // Empty: none handed in.
    std::string token;
    // TAVRIK_READ_TIMEOUT as given; CheckServiceSettings reports a bad one.
    std::optional<std::string> readTimeoutText;
    std::chrono::seconds readTimeout = platform::kDefaultReadTimeout;
    bool trace = false;

    // What every transport of the run applies: the read time-out, the trace
    // and the texts the trace never shows.
    platform::TransportSettings Transport() const;
};

Settings Read(const platform::Environment& env);

// <home>/.tavrik
std::string ConfigFileIn(const std::string& home);

// The settings a command that talks to the services depends on, checked
// before it sends anything, so that a mistyped value is named rather than
// turning into a confusing network error: both domains (the identity one
// only when no token was handed in, since only then may the run talk to the
// identity service) and the read time-out.  Errors read
//   invalid TAVRIK_MATCHMAKING_DOMAIN "<value>": want a host name with an optional :port
//   invalid TAVRIK_READ_TIMEOUT "<value>": want a whole number of seconds
Error CheckServiceSettings(const Settings& s);

}  // namespace tavrik::settings
