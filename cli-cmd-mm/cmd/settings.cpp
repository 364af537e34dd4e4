/*
 * Validates the matchmaking domain, the identity domain and the read timeout taken from the
 * environment, returning the first failure as an Error, or an empty Error when all pass.
 */
#include "cli-cmd-mm/cmd/settings.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "cli-cmd-mm/client/client.h"
#include "cli-common/auth/corvane/credentials.h"
#include "cli-common/auth/corvane/fixed_token.h"
#include "cli-common/text/quote.h"
#include "cli-common/environments/domain.h"
#include "cli-common/platform/system_transport.h"

namespace tavrik::mm {

namespace {

// Returns an empty Error when the value is a host with an optional port; otherwise the message
// names the variable and the quoted value.
Error checkDomain(const char* variable, const std::string& value) {
    if (environments::IsHostWithPort(value)) return {};
    return Error(std::string("invalid ") + variable + " " + text::Quote(value) +
                 ": want a host name with an optional :port");
}

}  // namespace

Error checkDeploymentSettings() {
    if (Error e = checkDomain("TAVRIK_MATCHMAKING_DOMAIN", matchmakingDomain())) return e;
    // The identity domain is checked only when UnattendedToken() is empty.
    if (corvane::UnattendedToken().empty()) {
        if (Error e = checkDomain("TAVRIK_IDENTITY_DOMAIN", corvane::identityDomain())) return e;
    }
    const char* timeout = std::getenv("TAVRIK_READ_TIMEOUT");
    // An unset variable reaches ParseReadTimeout as nullopt, distinct from an empty value.
    const std::optional<std::string> value =
        timeout ? std::optional<std::string>(timeout) : std::nullopt;
    if (!platform::ParseReadTimeout(value))
        return Error("invalid TAVRIK_READ_TIMEOUT " + text::Quote(*value) +
                     ": want a whole number of seconds");
    return {};
}

}  // namespace tavrik::mm
