#pragma once
// The user's settings for every transport the program makes (main's
// platform context applies them around libcurl):
//   TAVRIK_READ_TIMEOUT  seconds of silence after which an exchange fails
//                        (default 120, 0 turns the limit off)
//   TAVRIK_DEBUG         any non-empty value writes an HTTP trace to
//                        standard error, credentials redacted
//   TAVRIK_TOKEN         never shown in the trace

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

// The settings from the process environment.  An invalid read time-out is
// left at the default here; commands that go on the network report it (see
// ParseReadTimeout) before their first request.
TransportSettings TransportSettingsFromEnvironment();

using TransportMaker = std::function<std::shared_ptr<Transport>(TransportOptions)>;

// Makes transports with `base` and applies `settings` to each: the read
// time-out, and the trace wrapped around it.
TransportMaker NewSettingsTransportMaker(TransportSettings settings, TransportMaker base);

}  // namespace tavrik::platform
