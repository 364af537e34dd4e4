#include "cli-common/platform/listener.h"

namespace tavrik::platform {

namespace {

class UnavailableListener : public Listener {
public:
    Error Wait() override { return Error("listen: not available yet"); }
    void Shutdown() override {}
};

}  // namespace

std::unique_ptr<Listener> StartListener(const std::string&, int, const std::string&,
                                        ListenerHandler) {
    return std::make_unique<UnavailableListener>();
}

}  // namespace tavrik::platform
