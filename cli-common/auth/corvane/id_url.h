#pragma once

#include <string>

#include "cli-common/utils/error.h"

namespace tavrik::corvane {

// The sign-in web origin for an identity API address under `domain`:
// https://api-int.<domain>/v1/... -> https://id-int.<domain>.
Result<std::string> BuildOrlixIDURL(const std::string& apiURL, const std::string& domain);

}  // namespace tavrik::corvane
