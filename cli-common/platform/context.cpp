#include "cli-common/platform/context.h"

#include <ctime>

#include "cli-common/platform/browser.h"
#include "cli-common/platform/system_transport.h"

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

std::shared_ptr<const Context> NewSystemContext(TransportSettings transport, std::string browser) {
    auto ctx = std::make_shared<Context>();
    // The user's read time-out and trace apply to every transport made.
    transport.redactor = ctx->redactor;
    ctx->newTransport = NewSettingsTransportMaker(
        std::move(transport),
        [](TransportOptions options) { return NewCurlTransport(std::move(options)); });
    ctx->keyring = NewSystemKeyring();
    ctx->clock = std::make_shared<SystemClock>();
    ctx->terminal = NewSystemTerminal();
    // A browser that cannot be started is left to the user, who has the URL
    // printed in front of them.
    ctx->openBrowser = [browser = std::move(browser),
                        terminal = ctx->terminal](const std::string& url) {
        ShowURL(url, browser, terminal->Err());
        return Error();
    };
    ctx->startListener = StartListener;
    return ctx;
}

}  // namespace tavrik::platform
