#pragma once
// The wall clock and the local zone, as the token lifetimes see them.

#include <chrono>
#include <memory>

namespace tavrik::platform {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point Now() = 0;
    // Offset of the local zone from UTC at `at`, in seconds.
    virtual int LocalOffset(std::chrono::sys_seconds at) = 0;
};

// The system's clock and the process's local zone.
std::shared_ptr<Clock> NewSystemClock();

}  // namespace tavrik::platform
