#pragma once
// Signed-token checks: the claim set the identity service puts in its access
// tokens, the key-set lookup and the JWS verification used before a new token
// is accepted.

#include "cli-common/auth/corvane/jwt_claims.h"
#include "cli-common/auth/corvane/jwt_keys.h"
#include "cli-common/auth/corvane/jwt_token.h"
