#include "cli-common/platform/system_transport.h"

#include <cstdlib>

#include "cli-common/platform/http_trace.h"

namespace tavrik::platform {

namespace {

std::optional<std::string> environment(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

}  // namespace

std::optional<std::chrono::seconds> ParseReadTimeout(const std::optional<std::string>& value) {
    if (!value || value->empty()) return kDefaultReadTimeout;
    // A day is more than any service takes to send its next byte; the cap
    // keeps the count far from overflowing the clock arithmetic.
    constexpr long long kMax = 24 * 3600;
    long long seconds = 0;
    bool ok = value->size() <= 9;
    for (char c : *value) {
        if (c < '0' || c > '9') ok = false;
        if (ok) seconds = seconds * 10 + (c - '0');
    }
    if (!ok || seconds > kMax) return std::nullopt;
    return std::chrono::seconds(seconds);
}

TransportSettings TransportSettingsFromEnvironment() {
    TransportSettings s;
    if (auto timeout = ParseReadTimeout(environment("TAVRIK_READ_TIMEOUT")))
        s.readTimeout = *timeout;
    auto debug = environment("TAVRIK_DEBUG");
    s.trace = debug && !debug->empty();
    if (auto token = environment("TAVRIK_TOKEN"); token && !token->empty())
        s.secrets.push_back(*token);
    return s;
}

TransportMaker NewSettingsTransportMaker(TransportSettings settings, TransportMaker base) {
    if (!settings.redactor) settings.redactor = std::make_shared<Redactor>();
    for (const auto& secret : settings.secrets) settings.redactor->Add(secret);
    return [settings = std::move(settings), base = std::move(base)](TransportOptions options) {
        options.readTimeout = settings.readTimeout;
        auto transport = base(std::move(options));
        if (!settings.trace) return transport;
        TraceOptions trace;
        trace.write = StderrTraceWriter();
        trace.secrets = settings.secrets;
        trace.redactor = settings.redactor;
        return NewTraceTransport(std::move(transport), std::move(trace));
    };
}

}  // namespace tavrik::platform
