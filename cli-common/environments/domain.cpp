/*
 * Validates a service-domain setting as a DNS host name with an optional port. IsHostWithPort
 * splits a port off at the first colon and checks it with isPort. It then walks the host dot by
 * dot through isLabel and finally rejects a name whose last label is all digits.
 */
#include "cli-common/environments/domain.h"

#include <string>

#include "cli-common/text/ascii.h"

namespace tavrik::environments {

namespace {

bool isDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool isLabel(std::string_view label) {
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
        if (!text::IsAlnum(c) && c != '-') return false;
    return true;
}

bool isPort(std::string_view s) {
    if (!isDigits(s) || s.size() > 5) return false;
    // At most five digits reach stoi, so it cannot overflow; 99999 parses and then fails the range
    // check.
    int port = std::stoi(std::string(s));
    return port >= 1 && port <= 65535;
}

}  // namespace

bool IsHostWithPort(std::string_view value) {
    std::string_view host = value;
    // Only the first colon splits: in "host:1:2" the port text is "1:2", which isDigits rejects.
    if (auto colon = value.find(':'); colon != std::string_view::npos) {
        if (!isPort(value.substr(colon + 1))) return false;
        host = value.substr(0, colon);
    }
    if (host.empty() || host.size() > 253) return false;
    std::string_view last;
    for (std::size_t pos = 0;;) {
        auto dot = host.find('.', pos);
        // A leading, trailing or doubled dot yields an empty label, which isLabel rejects, e.g.
        // ".host" or "a..b".
        last = host.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
        if (!isLabel(last)) return false;
        if (dot == std::string_view::npos) break;
        pos = dot + 1;
    }
    return !isDigits(last);
}

}  // namespace tavrik::environments
