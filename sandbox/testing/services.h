#pragma once
// In-process services for unit tests: a store in a temporary directory, a
// signer with a key shared by the test program, and a clock the test moves.

#include <openssl/rsa.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "cli-common/platform/clock.h"
#include "sandbox/http/message.h"
#include "sandbox/store/store.h"
#include "sandbox/tls/jwt.h"
#include "tests/support/temp_dir.h"

namespace tavrik::sandbox::testing {

inline const tls::TokenSigner& SharedSigner() {
    static const tls::TokenSigner* s =
        new tls::TokenSigner(std::shared_ptr<EVP_PKEY>(EVP_RSA_gen(2048), EVP_PKEY_free));
    return *s;
}

struct ServiceFixture {
    ServiceFixture() : store(std::move(store::Store::Open(dir.path() + "/state.db").value())) {}
    // A clock that reads `nowMillis`, which the test moves.
    std::shared_ptr<platform::Clock> clock() {
        class FixtureClock : public platform::Clock {
        public:
            explicit FixtureClock(const std::int64_t& millis) : millis_(millis) {}
            std::chrono::system_clock::time_point Now() override {
                return std::chrono::system_clock::time_point(std::chrono::milliseconds(millis_));
            }
            int LocalOffset(std::chrono::sys_seconds) override { return 0; }

        private:
            const std::int64_t& millis_;
        };
        return std::make_shared<FixtureClock>(nowMillis);
    }
    http::Request request(std::string method, std::string path, std::string body = "") {
        http::Request r;
        r.method = std::move(method);
        r.path = std::move(path);
        r.body = std::move(body);
        return r;
    }

    tavrik::testing::TempDir dir;
    std::unique_ptr<store::Store> store;
    std::int64_t nowMillis = 1'800'000'000'000;
};

}  // namespace tavrik::sandbox::testing
