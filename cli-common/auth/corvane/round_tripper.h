#pragma once
// The authorizing transport: puts the user's bearer token on requests.

#include <map>
#include <memory>
#include <string>

#include "cli-common/auth/corvane/credentials.h"
#include "cli-common/platform/http.h"

namespace tavrik::corvane {

// Returns an HTTP client (no overall time-out, redirects followed) whose
// transport asks `creds` for a token before each request.  Sets clientID and
// turns on token validation for `creds`.
std::shared_ptr<platform::Client> NewCorvaneAuthClient(
    std::shared_ptr<Credentials> creds, std::map<std::string, std::string> headers = {});

}  // namespace tavrik::corvane
