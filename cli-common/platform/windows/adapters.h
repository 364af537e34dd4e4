#pragma once
// The Windows adapters that have no portable declaration of their own: the
// system context picks them up from here.

#include <memory>

#include "cli-common/platform/http.h"

namespace tavrik::platform {

// HTTPS over WinHTTP: the system's TLS and roots, plus the roots named by
// SSL_CERT_FILE; proxies from HTTPS_PROXY / NO_PROXY.
std::shared_ptr<Transport> NewWinHttpTransport(TransportOptions options = {});

}  // namespace tavrik::platform
