#pragma once
// The user's settings for every transport the program makes (main's
// platform context applies them around libcurl; settings/settings.h reads
// them from the environment): the read time-out, the HTTP trace to standard
// error with credentials redacted, and texts the trace never shows.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli-common/platform/http.h"
#include "cli-common/platform/redact.h"

namespace tavrik::platform {

inline constexpr std::chrono::seconds kDefaultReadTimeout{120};

struct TransportSettings {
    std::chrono::seconds readTimeout = kDefaultReadTimeout;
    bool trace = false;
    // Texts hidden wherever they occur.
    std::vector<std::string> secrets;
    // Where `secrets` are registered, and what the trace redacts with (one
    // of its own when not set).
    std::shared_ptr<Redactor> redactor;
};

// A whole number of seconds, 0 or more (at most a day); `value` absent or
// empty gives the default; nothing for anything else.
std::optional<std::chrono::seconds> ParseReadTimeout(const std::optional<std::string>& value);

using TransportMaker = std::function<std::shared_ptr<Transport>(TransportOptions)>;

// Makes transports with `base` and applies `settings` to each: the read
// time-out, and the trace wrapped around it.
TransportMaker NewSettingsTransportMaker(TransportSettings settings, TransportMaker base);

}  // namespace tavrik::platform
