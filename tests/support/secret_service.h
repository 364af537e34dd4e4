#pragma once
// Tests on the real Secret Service.  They are skipped without a session bus;
// scripts/test.sh runs the suite under dbus-run-session with gnome-keyring
// unlocked.  Each test stores under a service name of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "cli-common/platform/keyring.h"

namespace tavrik::testing {

// A locked collection can leave a client waiting for a prompt: no call in
// these tests may wait longer than this.
inline constexpr std::chrono::seconds kSecretServiceTimeout{10};

// A service name no other test, run or process uses.
std::string UniqueSecretService();

class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override;

    std::string service = UniqueSecretService();
    std::shared_ptr<platform::Keyring> keyring;
};

}  // namespace tavrik::testing
