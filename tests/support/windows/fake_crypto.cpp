// On Windows the tool's cryptography is the system's own (CNG), always there:
// the tests use the tool's adapter itself.

#include "tests/support/fake_crypto.h"

namespace tavrik::testing {

namespace {

// A Crypto whose every operation fails with the reason given at construction, standing in for
// cryptography that could not be loaded.
class UnloadableCrypto final : public platform::Crypto {
public:
    explicit UnloadableCrypto(std::string reason) : reason_(std::move(reason)) {}

    Result<std::string> Sha256(std::string_view) override { return Error(reason_); }
    Error RandomBytes(unsigned char*, std::size_t) override { return Error(reason_); }
    Result<std::shared_ptr<const platform::RsaPublicKey>> RsaKey(std::string_view,
                                                                 std::string_view) override {
        return Error(reason_);
    }
    Result<bool> VerifyRsa(const platform::RsaPublicKey&, platform::HashAlgorithm,
                           platform::RsaPadding, std::string_view, std::string_view) override {
        return Error(reason_);
    }
    Result<bool> IsPointOnCurve(platform::Curve, std::string_view, std::string_view) override {
        return Error(reason_);
    }

private:
    std::string reason_;
};

}  // namespace

// On Windows the in-process crypto is the tool's own system adapter, with no fake in between.
std::shared_ptr<platform::Crypto> NewInProcessCrypto() {
    return platform::NewSystemCrypto();
}

// Every call on the returned object yields Error(reason), e.g. Sha256 of any input or RandomBytes
// for any buffer.
std::shared_ptr<platform::Crypto> NewUnloadableCrypto(std::string reason) {
    return std::make_shared<UnloadableCrypto>(std::move(reason));
}

}  // namespace tavrik::testing
