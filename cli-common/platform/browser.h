#pragma once
// Shows a URL in the user's default browser.

#include <string>

#include "cli-common/utils/error.h"

namespace tavrik::platform {

// Runs the system's URL opener with `url` as its only argument (no shell),
// with the tool's own standard output and error, and waits for it.  On
// Linux the opener is `browser` (the BROWSER setting) when not empty, else xdg-open; on
// macOS it is `open`.  Returns why it failed to start or exited non-zero.
Error OpenURL(const std::string& url, const std::string& browser);

}  // namespace tavrik::platform
