#pragma once
// The tool's cryptography over the OpenSSL that test programs link, so that
// tests run the real checks without opening the library a second time.

#include <memory>

#include "cli-common/platform/crypto.h"
#include "cli-common/platform/crypto_library.h"

namespace tavrik::testing {

// The table of the linked library's functions.
const platform::CryptoApi& InProcessCryptoApi();

// A Crypto over InProcessCryptoApi().
std::shared_ptr<platform::Crypto> NewInProcessCrypto();

// A Crypto whose library never loads: every call fails with `reason`.
std::shared_ptr<platform::Crypto> NewUnloadableCrypto(std::string reason);

}  // namespace tavrik::testing
