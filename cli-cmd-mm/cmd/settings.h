#pragma once
// The deployment settings a matchmaking command depends on, checked before
// it sends anything, so that a mistyped value is named rather than turning
// into a confusing network error.

#include "cli-common/utils/error.h"

namespace tavrik::mm {

// TAVRIK_MATCHMAKING_DOMAIN and TAVRIK_READ_TIMEOUT always;
// TAVRIK_IDENTITY_DOMAIN unless a token was handed in (TAVRIK_TOKEN), since
// only then may the run talk to the identity service.  Errors read
//   invalid TAVRIK_MATCHMAKING_DOMAIN "<value>": want a host name with an optional :port
//   invalid TAVRIK_READ_TIMEOUT "<value>": want a whole number of seconds
Error checkDeploymentSettings();

}  // namespace tavrik::mm
