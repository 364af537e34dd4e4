#pragma once
// Checks of the deployment settings that name a service domain: the service
// names are put in front of the value ("matchmaking.<domain>"), so it must be
// a DNS host name, optionally with a port.

#include <string_view>

namespace tavrik::environments {

// Labels of letters, digits and inner hyphens (1 to 63 characters each, 253
// in all) joined by dots, the last one not all digits (that would be an IPv4
// address), then optionally ":" and a port from 1 to 65535.
bool IsHostWithPort(std::string_view value);

}  // namespace tavrik::environments
