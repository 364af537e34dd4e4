#pragma once
// The deployment settings a matchmaking command depends on, checked before
// it sends anything, so that a mistyped value is named rather than turning
// into a confusing network error.

#include "cli-common/utils/error.h"

namespace tavrik::mm {

// TAVRIK_MATCHMAKING_DOMAIN and TAVRIK_READ_TIMEOUT always;
// TAVRIK_IDENTITY_DOMAIN when the run may have to talk to the identity
// service (no token was handed in).
Error checkDeploymentSettings(bool usesIdentityService);

}  // namespace tavrik::mm
