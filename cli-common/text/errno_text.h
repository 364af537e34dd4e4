#pragma once

#include <string>

namespace tavrik::text {

// The system's text for an errno value, starting in lower case like the rest
// of this tool's error texts ("permission denied"); acronyms stay ("EOF").
std::string ErrnoText(int err);

}  // namespace tavrik::text
