#pragma once
// Instants as the configuration file records them (RFC 3339 with the zone
// offset of the local time they were taken in).

#include <chrono>
#include <cstdint>
#include <string>

#include "cli-common/platform/clock.h"
#include "cli-common/utils/error.h"

namespace tavrik::corvane {

// Wall-clock instant with the UTC offset it was taken in (what the
// configuration file records for the token expiry).  Seconds and nanoseconds
// are kept apart because the zero value, year 1, lies far outside the range of
// a 64-bit nanosecond count.
struct Timestamp {
    std::chrono::sys_seconds seconds{};  // UTC, whole seconds
    std::int32_t nanos = 0;              // 0 .. 999'999'999
    int offsetSeconds = 0;               // zone offset of the local time it stands for
    // The zero value: 0001-01-01T00:00:00Z.
    static Timestamp Zero();
    // The clock's current instant, in its local zone.
    static Timestamp Now(platform::Clock& clock);
    bool IsZero() const;
    Timestamp Add(std::chrono::seconds s) const;
    bool Before(const Timestamp& other) const {
        return seconds < other.seconds || (seconds == other.seconds && nanos < other.nanos);
    }
    bool Equal(const Timestamp& other) const {
        return seconds == other.seconds && nanos == other.nanos;
    }
    // RFC 3339 with trailing zeros of the fraction dropped.
    std::string RFC3339() const;
    static Result<Timestamp> ParseRFC3339(const std::string& text);
};

}  // namespace tavrik::corvane
