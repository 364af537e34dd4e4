/*
 * Checks the deployment settings read from the environment and returns the first problem found.
 * The matchmaking domain is checked first, the identity domain only when asked, and the read
 * timeout last; a default Error means all passed.
 */
#include "cli-cmd-mm/client/settings.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "cli-cmd-mm/client/client.h"
#include "cli-common/auth/corvane/credentials.h"
#include "cli-common/environments/domain.h"
#include "cli-common/platform/system_transport.h"

namespace tavrik::mm {

Error checkDeploymentSettings(bool usesIdentityService) {
    if (Error e =
            environments::CheckDomainSetting("TAVRIK_MATCHMAKING_DOMAIN", matchmakingDomain()))
        return e;
    if (usesIdentityService) {
        if (Error e = environments::CheckDomainSetting("TAVRIK_IDENTITY_DOMAIN",
                                                       corvane::identityDomain()))
            return e;
    }
    // An unset variable is passed as nullopt, leaving ParseReadTimeout to decide what absence
    // means.
    const char* timeout = std::getenv("TAVRIK_READ_TIMEOUT");
    auto parsed =
        platform::ParseReadTimeout(timeout ? std::optional<std::string>(timeout) : std::nullopt);
    return parsed ? Error() : parsed.error();
}

}  // namespace tavrik::mm
