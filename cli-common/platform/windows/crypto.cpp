#include "cli-common/platform/windows/adapters.h"

namespace tavrik::platform {

namespace {

class CngCrypto : public Crypto {
public:
    Result<std::string> Sha256(std::string_view) override { return Error("not available yet"); }
    Error RandomBytes(unsigned char*, std::size_t) override { return Error("not available yet"); }
    Result<std::shared_ptr<const RsaPublicKey>> RsaKey(std::string_view,
                                                       std::string_view) override {
        return Error("not available yet");
    }
    Result<bool> VerifyRsa(const RsaPublicKey&, HashAlgorithm, RsaPadding, std::string_view,
                           std::string_view) override {
        return Error("not available yet");
    }
    Result<bool> IsPointOnCurve(Curve, std::string_view, std::string_view) override {
        return Error("not available yet");
    }
};

}  // namespace

std::shared_ptr<Crypto> NewWindowsCrypto() {
    return std::make_shared<CngCrypto>();
}

}  // namespace tavrik::platform
