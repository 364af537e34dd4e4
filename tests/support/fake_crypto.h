#pragma once
// The tool's cryptography over the library that test programs link (on
// Windows, the system's own), so that tests run the real checks without
// opening the library a second time.

#include <memory>
#include <string>

#include "cli-common/platform/crypto.h"

namespace tavrik::testing {

// A Crypto over the linked library.
std::shared_ptr<platform::Crypto> NewInProcessCrypto();

// A Crypto whose library never loads: every call fails with `reason`.
std::shared_ptr<platform::Crypto> NewUnloadableCrypto(std::string reason);

}  // namespace tavrik::testing
