#include "cli-common/platform/clock.h"

#include <ctime>

namespace tavrik::platform {

namespace {

class SystemClock : public Clock {
public:
    std::chrono::system_clock::time_point Now() override {
        return std::chrono::system_clock::now();
    }
#ifdef _WIN32
    // The C runtime has no zone offset in its broken-down time: read the
    // local time back as if it were UTC and take the difference.
    int LocalOffset(std::chrono::sys_seconds at) override {
        __time64_t t = std::chrono::system_clock::to_time_t(at);
        std::tm local{};
        if (_localtime64_s(&local, &t) != 0) return 0;
        return static_cast<int>(_mkgmtime64(&local) - t);
    }
#else
    int LocalOffset(std::chrono::sys_seconds at) override {
        std::time_t t = std::chrono::system_clock::to_time_t(at);
        std::tm local{};
        localtime_r(&t, &local);
        return static_cast<int>(local.tm_gmtoff);
    }
#endif
};

}  // namespace

std::shared_ptr<Clock> NewSystemClock() {
    return std::make_shared<SystemClock>();
}

}  // namespace tavrik::platform
