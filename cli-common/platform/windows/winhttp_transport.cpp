#include "cli-common/platform/windows/adapters.h"

namespace tavrik::platform {

namespace {

class WinHttpTransport : public Transport {
public:
    Result<Response> RoundTrip(Request&) override { return Error("not available yet"); }
};

}  // namespace

std::shared_ptr<Transport> NewWinHttpTransport(TransportOptions) {
    return std::make_shared<WinHttpTransport>();
}

}  // namespace tavrik::platform
