#pragma once
// A headless browser for sign-ins against the sandbox: it opens tavrik's
// authorize URL (trusting the sandbox CA), and follows the redirect to
// tavrik's loopback listener, which receives the code.

#include <string>

#include "cli-common/utils/error.h"

namespace tavrik::sandbox::cli {

struct ApproveOptions {
    std::string url;
    std::string caFile;
};

// Visits the authorize URL and then the loopback callback it redirects to.
// When the visit fails and the URL names a loopback redirect URI, that URI is
// still visited with an error, so that the waiting sign-in ends instead of
// waiting for a code that will never come.
[[nodiscard]] Error Approve(const ApproveOptions& options);

}  // namespace tavrik::sandbox::cli
