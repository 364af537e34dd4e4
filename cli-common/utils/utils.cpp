#include "cli-common/utils/utils.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "cli-common/auth/corvane/credentials.h"
#include "cli-common/cmdline/text.h"

namespace tavrik::utils {

namespace {

// ---- URL handling ----

bool isAlnum(char c) {
    // Checks ASCII letters and digits by range only, so the result does not depend on the locale.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The URL without its path, or the parser's error.
Result<std::string> withoutPath(const std::string& raw) {
    // Every reader error carries the quoted raw input, for example "parse \"://x\": missing
    // protocol scheme".
    auto parseError = [&](const std::string& why) {
        return Error("parse " + cmdline::Quote(raw) + ": " + why);
    };
    for (unsigned char c : raw)
        if (c < 0x20 || c == 0x7F) return parseError("net/url: invalid control character in URL");

    std::string rest = raw, fragment, query, scheme;
    bool hasFragment = false;
    // The fragment is cut off first, so a '?' or ':' inside it is never taken for a query or a
    // scheme.
    if (auto hash = rest.find('#'); hash != std::string::npos) {
        fragment = rest.substr(hash + 1);
        rest.resize(hash);
        hasFragment = true;
    }
    // A scheme is letters followed by letters, digits, '+', '-' or '.', ended by the first ':'. A
    // digit or sign in first place, or any other character, means there is no scheme. A ':' in
    // first place is an error.
    for (size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
            if (i == 0) break;
            continue;
        }
        if (c == ':') {
            if (i == 0) return parseError("missing protocol scheme");
            scheme = rest.substr(0, i);
            for (char& s : scheme)
                s = static_cast<char>(std::tolower(static_cast<unsigned char>(s)));
            rest.erase(0, i + 1);
        }
        break;
    }
    bool forceQuery = false;
    if (auto q = rest.find('?'); q != std::string::npos) {
        query = rest.substr(q + 1);
        // A bare trailing "?" with nothing after it is remembered so that the output keeps it.
        forceQuery = query.empty() && q == rest.size() - 1;
        rest.resize(q);
    }
    std::string out = scheme.empty() ? "" : scheme + ":";
    // Only text starting "//" has an authority; without a scheme, a "///" start is not treated as
    // one.
    if (rest.rfind("//", 0) == 0 && !(scheme.empty() && rest.rfind("///", 0) == 0)) {
        // The authority runs from after "//" to the next '/', so "//api.x/v1" gives "api.x".
        std::string authority = rest.substr(
            2, rest.find('/', 2) == std::string::npos ? std::string::npos : rest.find('/', 2) - 2);
        // The host is whatever follows the last '@', so userinfo is skipped for the port check but
        // kept in the output.
        std::string host = authority.substr(
            authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
        std::string port;
        // In a bracketed host the port is whatever follows ']', and it must be empty or start with
        // ':'.
        if (!host.empty() && host[0] == '[') {
            auto close = host.find(']');
            if (close == std::string::npos) return parseError("missing ']' in host");
            port = host.substr(close + 1);
            if (!port.empty() && port[0] != ':')
                return parseError("invalid port " + cmdline::Quote(port) + " after host");
        } else if (auto colon = host.rfind(':'); colon != std::string::npos) {
            // Otherwise the port starts at the last ':' of the host, for example ":443".
            port = host.substr(colon);
        }
        // Every character after the ':' must be a digit; ":x" is refused and a lone ":" passes.
        for (size_t i = 1; i < port.size(); ++i)
            if (port[i] < '0' || port[i] > '9')
                return parseError("invalid port " + cmdline::Quote(port) + " after host");
        // The path is dropped here: only the scheme, "//" and the authority are kept.
        out += "//" + authority;
    } else if (!scheme.empty() && !rest.empty() && rest[0] != '/') {
        // With a scheme but no "//" and no leading '/', the rest is appended whole.
        out += rest;  // opaque form (mailto:...): it has no path to clear
    } else if (scheme.empty()) {
        // With no scheme, a ':' before the first '/' is refused; with no '/' at all, any ':' is
        // refused.
        auto colon = rest.find(':');
        if (colon != std::string::npos && colon < rest.find('/'))
            return parseError("first path segment in URL cannot contain colon");
    }
    if (forceQuery || !query.empty()) out += "?" + query;
    // A fragment that is present but empty is dropped, unlike an empty query.
    if (hasFragment && !fragment.empty()) out += "#" + fragment;
    return out;
}

}  // namespace

Result<std::string> BuildOrlixIDURL(const std::string& apiURLString) {
    auto stripped = withoutPath(apiURLString);
    if (!stripped) return stripped.error();
    const std::string& text = *stripped;

    // "https://api", an optional "-", letters and digits, then "." and the
    // identity domain, anywhere in the text.
    const std::string& domain = corvane::identityDomain();
    bool matched = false;
    for (size_t at = text.find("https://api"); at != std::string::npos && !matched;
         at = text.find("https://api", at + 1)) {
        size_t i = at + 11;
        // At most one '-' is allowed, then a run of letters and digits, which may be empty.
        if (i < text.size() && text[i] == '-') ++i;
        while (i < text.size() && isAlnum(text[i])) ++i;
        matched =
            i < text.size() && text[i] == '.' && text.compare(i + 1, domain.size(), domain) == 0;
    }
    if (!matched) return Error("invalid format for Orlix API URL");

    std::string out;
    out.reserve(text.size());
    // Every "api" in the stripped text, including any in the query or fragment, is replaced by
    // "id".
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 3, "api") == 0) {
            out += "id";
            i += 3;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Returns the strerror text with only its first letter lowered when the second is not upper case
// too.
std::string ErrnoText(int err) {
    std::string text = std::strerror(err);
    // "Permission denied" becomes "permission denied", while "EOF" stays as it is because its
    // second letter is also upper case; an empty text is returned unchanged.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
        !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

}  // namespace tavrik::utils
