#include "cli-common/platform/clock.h"

#include <ctime>

namespace tavrik::platform {

namespace {

class SystemClock : public Clock {
public:
    std::chrono::system_clock::time_point Now() override {
        return std::chrono::system_clock::now();
    }
    int LocalOffset(std::chrono::sys_seconds at) override {
        std::time_t t = std::chrono::system_clock::to_time_t(at);
        std::tm local{};
        localtime_r(&t, &local);
        return static_cast<int>(local.tm_gmtoff);
    }
};

}  // namespace

std::shared_ptr<Clock> NewSystemClock() {
    return std::make_shared<SystemClock>();
}

}  // namespace tavrik::platform
