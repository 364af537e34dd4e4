#pragma once
// Everything the commands and the sign-in reach outside the process through:
// built once in main from the real adapters, and from fakes in tests.

#include <functional>
#include <memory>
#include <string>

#include "cli-common/platform/clock.h"
#include "cli-common/platform/crypto.h"
#include "cli-common/platform/http.h"
#include "cli-common/platform/keyring.h"
#include "cli-common/platform/listener.h"
#include "cli-common/platform/redact.h"
#include "cli-common/platform/system_transport.h"
#include "cli-common/platform/terminal.h"
#include "cli-common/utils/error.h"

namespace tavrik::platform {

using TransportFactory = std::function<std::shared_ptr<Transport>(TransportOptions)>;
// Shows a URL in the user's browser.
using BrowserOpener = std::function<Error(const std::string& url)>;
// Starts a listener (see StartListener for the contract).
using ListenerFactory = std::function<std::unique_ptr<Listener>(
    const std::string& host, int port, const std::string& route, ListenerHandler handler)>;

struct Context {
    TransportFactory newTransport;
    std::shared_ptr<Keyring> keyring;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<Terminal> terminal;
    BrowserOpener openBrowser;
    ListenerFactory startListener;
    std::shared_ptr<Crypto> crypto;
    // The secrets of the run, registered as it learns them, and the rule
    // that every text from outside goes through before it is printed.
    std::shared_ptr<Redactor> redactor = std::make_shared<Redactor>();
};

// The real adapters.  Nothing is loaded here: libcurl, libsecret, libcrypto
// and the listener module are opened by their adapters on first use, so a
// command that never reaches the network, the credential store or a token
// pays nothing.
// `transport` applies to every transport made; `browser` is the user's
// choice of opener (empty: the system's).
std::shared_ptr<const Context> NewSystemContext(TransportSettings transport, std::string browser);

}  // namespace tavrik::platform
