#pragma once
// Unattended use (a CI job): a bearer token handed in through the environment
// variable TAVRIK_TOKEN is sent as it is.  No sign-in, no refresh and no
// key-set fetch happen, and the stored credentials are neither read nor
// changed.

#include <memory>
#include <string>

#include "cli-common/platform/http.h"

namespace tavrik::corvane {

// An HTTP client (no overall time-out, redirects followed, https-to-http
// redirects refused) whose transport puts "Bearer <token>" on https requests
// for `trustedOrigin` alone; every other hop goes out without
// "Authorization".
std::shared_ptr<platform::Client> NewFixedTokenClient(std::string token, std::string trustedOrigin,
                                                      std::shared_ptr<platform::Transport> base);

}  // namespace tavrik::corvane
