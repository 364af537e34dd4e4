/*
 * Reads the read time-out setting and wraps a base transport maker. Each transport it makes gets
 * the settings' read time-out, and when tracing is on, it is also wrapped in a trace to standard
 * error. The trace redacts with one Redactor shared by every transport from the same maker, and
 * the settings' secrets are registered on it once, when the maker is built.
 */
#include "cli-common/platform/system_transport.h"

#include "cli-common/platform/http_trace.h"

namespace tavrik::platform {

std::optional<std::chrono::seconds> ParseReadTimeout(const std::optional<std::string>& value) {
    if (!value || value->empty()) return kDefaultReadTimeout;
    // A day is more than any service takes to send its next byte; the cap
    // keeps the count far from overflowing the clock arithmetic.
    constexpr long long kMax = 24 * 3600;
    long long seconds = 0;
    // More than 9 characters is rejected up front, so `seconds` stays below 10^9 and cannot
    // overflow; "99999999999999999999" fails here. After a non-digit, `ok` stays false and adding
    // digits stops. For example, "2s" and "-1" give nothing, and "86401" passes the loop but is
    // over kMax.
    bool ok = value->size() <= 9;
    for (char c : *value) {
        if (c < '0' || c > '9') ok = false;
        if (ok) seconds = seconds * 10 + (c - '0');
    }
    if (!ok || seconds > kMax) return std::nullopt;
    return std::chrono::seconds(seconds);
}

TransportMaker NewSettingsTransportMaker(TransportSettings settings, TransportMaker base) {
    // The redactor is made before the lambda captures `settings`, so every transport made later
    // shares it.
    if (!settings.redactor) settings.redactor = std::make_shared<Redactor>();
    for (const auto& secret : settings.secrets) settings.redactor->Add(secret);
    return [settings = std::move(settings), base = std::move(base)](TransportOptions options) {
        // Only the read time-out is replaced; every other option the caller passed, such as
        // `timeout`, reaches `base` unchanged.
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
