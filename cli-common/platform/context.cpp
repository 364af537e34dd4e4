#include "cli-common/platform/context.h"

#include "cli-common/platform/browser.h"
#include "cli-common/platform/system_transport.h"
#ifdef _WIN32
#include "cli-common/platform/windows/adapters.h"
#endif

namespace tavrik::platform {

namespace {

// HTTPS through the system's own stack on Windows (its roots and proxy
// settings), through libcurl elsewhere.
std::shared_ptr<Transport> newHttpTransport(TransportOptions options) {
#ifdef _WIN32
    return NewWinHttpTransport(std::move(options));
#else
    return NewCurlTransport(std::move(options));
#endif
}

}  // namespace

std::shared_ptr<const Context> NewSystemContext(TransportSettings transport, std::string browser) {
    auto ctx = std::make_shared<Context>();
    // The user's read time-out and trace apply to every transport made.
    transport.redactor = ctx->redactor;
    ctx->newTransport = NewSettingsTransportMaker(std::move(transport), newHttpTransport);
    ctx->keyring = NewSystemKeyring();
    ctx->clock = NewSystemClock();
    ctx->terminal = NewSystemTerminal();
    // A browser that cannot be started is left to the user, who has the URL
    // printed in front of them.
    ctx->openBrowser = [browser = std::move(browser),
                        terminal = ctx->terminal](const std::string& url) {
        ShowURL(url, browser, terminal->Err());
        return Error();
    };
    ctx->startListener = StartListener;
    ctx->crypto = NewSystemCrypto();
    return ctx;
}

}  // namespace tavrik::platform
