/*
 * Names each test's keyring service and prepares Secret Service tests: skipped without a session
 * bus, otherwise given the system keyring.
 */
#include "tests/support/secret_service.h"

#include <unistd.h>

#include <cstdlib>

namespace tavrik::testing {

std::string UniqueSecretService() {
    // The pid keeps concurrent processes apart and the counter keeps calls in one process apart,
    // e.g. tavrik-test-4242-1 then tavrik-test-4242-2.
    static int n = 0;
    return "tavrik-test-" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

void SecretServiceTest::SetUp() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus == nullptr || *bus == '\0')
        GTEST_SKIP() << "no D-Bus session bus: run under dbus-run-session with "
                        "gnome-keyring-daemon --unlock (see scripts/test.sh)";
    keyring = platform::NewSystemKeyring(kSecretServiceTimeout);
}

}  // namespace tavrik::testing
