#pragma once
// The wall clock and the local zone, as the token lifetimes see them.

#include <chrono>

namespace tavrik::platform {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point Now() = 0;
    // Offset of the local zone from UTC at `at`, in seconds.
    virtual int LocalOffset(std::chrono::sys_seconds at) = 0;
};

}  // namespace tavrik::platform
