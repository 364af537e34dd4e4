#pragma once
// Small helpers shared by the commands: the sign-in web origin and errno texts.

#include <string>
#include <string_view>

#include "cli-common/utils/error.h"

namespace tavrik::utils {

// The sign-in web origin for an identity API address:
// https://api-int.<domain>/v1/... -> https://id-int.<domain>.
Result<std::string> BuildOrlixIDURL(const std::string& apiURLString);

// The system's text for an errno value, starting in lower case like the rest
// of this tool's error texts ("permission denied"); acronyms stay ("EOF").
std::string ErrnoText(int err);

}  // namespace tavrik::utils
