/*
 * Handles URLs as text. Split cuts a string into scheme, authority, path, query and fragment
 * without unescaping anything, and Join writes such Parts back. Parse, Origin, Resolve and
 * Normalize each start from Split and then validate, reduce, combine or re-escape the parts. The
 * query helpers escape and unescape form-style text, where '+' stands for a space, and split query
 * strings into key-value pairs.
 */
#include "cli-common/url/url.h"

#include <cctype>
#include <vector>

#include "cli-common/text/ascii.h"
#include "cli-common/text/quote.h"

namespace tavrik::url {
namespace {

// Removes "." and ".." segments as a reference is resolved: the input is
// consumed from the left one step at a time, and a ".." takes back the last
// segment written, so empty segments ("a//b") are kept as they are.
std::string removeDotSegments(std::string_view in) {
    using namespace std::literals;
    std::string out;
    out.reserve(in.size());
    // Cuts the output back to its last '/', so "/a/b" becomes "/a", and output with no '/' becomes
    // empty.
    auto dropLastSegment = [&out] {
        const auto slash = out.rfind('/');
        out.erase(slash == std::string::npos ? 0 : slash);
    };
    while (!in.empty()) {
        // Leading "../" and "./" only occur at the start of a relative path and are dropped
        // without popping anything.
        if (in.starts_with("../"sv)) {
            in.remove_prefix(3);
        } else if (in.starts_with("./"sv)) {
            in.remove_prefix(2);
        } else if (in.starts_with("/./"sv)) {
            in.remove_prefix(2);
        } else if (in == "/."sv) {
            in = "/"sv;
        } else if (in.starts_with("/../"sv)) {
            // Dropping three bytes leaves the '/' for the next segment: "/a/b/../c" writes "/a/b",
            // pops to "/a", then appends "/c".
            in.remove_prefix(3);
            dropLastSegment();
        } else if (in == "/.."sv) {
            in = "/"sv;
            dropLastSegment();
        } else if (in == "."sv || in == ".."sv) {
            in = {};
        } else {
            // The first segment, with its leading "/" if any.
            const auto next = in.find('/', 1);
            const auto n = next == std::string_view::npos ? in.size() : next;
            out.append(in.substr(0, n));
            in.remove_prefix(n);
        }
    }
    return out;
}

// The reference's path relative to the base's: after the base's last "/",
// or after "/" when the base has an authority and no path.
std::string mergePaths(const Parts& base, const std::string& ref) {
    if (base.hasAuthority && base.path.empty()) return "/" + ref;
    const auto slash = base.path.rfind('/');
    if (slash == std::string::npos) return ref;
    return base.path.substr(0, slash + 1) + ref;
}

// A path byte that must be escaped when a path is written out again.
bool escapeInPath(unsigned char c) {
    // Unreserved characters, '/', ':', '@' and some sub-delimiters stay; everything else, '%'
    // included, is escaped, so an already decoded path is fully re-encoded.
    if (std::isalnum(c)) return false;
    switch (c) {
        case '-':
        case '_':
        case '.':
        case '~':
        case '$':
        case '&':
        case '+':
        case ',':
        case '/':
        case ':':
        case ';':
        case '=':
        case '@':
            return false;
        default:
            return true;
    }
}

// A path that can go on the wire as written: every byte is allowed there
// (escapes included), so it is kept rather than re-encoded.
bool pathValidAsWritten(const std::string& path) {
    for (unsigned char c : path) {
        // Several of these, '%' among them, would be escaped by escapeInPath but may stand on the
        // wire as written.
        switch (c) {
            case '!':
            case '$':
            case '&':
            case '\'':
            case '(':
            case ')':
            case '*':
            case '+':
            case ',':
            case ';':
            case '=':
            case ':':
            case '@':
            case '[':
            case ']':
            case '%':
                continue;
            default:
                if (escapeInPath(c)) return false;
        }
    }
    return true;
}

constexpr const char* kHex = "0123456789ABCDEF";

}  // namespace

Parts Split(std::string_view raw) {
    Parts p;
    std::string rest(raw);
    // The fragment is cut first, at the first '#', so a '?' or ':' after it belongs to the
    // fragment; the query is later cut at the first '?' that remains.
    if (auto hash = rest.find('#'); hash != std::string::npos) {
        p.hasFragment = true;
        p.fragment = rest.substr(hash + 1);
        rest.resize(hash);
    }
    // A scheme is letters, digits, "+", "-", "." before the first ":",
    // starting with a letter.
    auto colon = rest.find(':');
    // A prefix that fails the scheme rule, as in "1x:y" or ":x", is left in place, and its colon
    // stays in the path.
    if (colon != std::string::npos && colon > 0 &&
        std::isalpha(static_cast<unsigned char>(rest[0]))) {
        bool ok = true;
        for (std::size_t i = 0; i < colon; ++i) {
            unsigned char c = static_cast<unsigned char>(rest[i]);
            if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') ok = false;
        }
        if (ok) {
            p.scheme = rest.substr(0, colon);
            rest = rest.substr(colon + 1);
        }
    }
    // An authority needs a leading "//" and runs to the next '/' or '?'; with neither, everything
    // left is authority and the path is empty.
    if (rest.rfind("//", 0) == 0) {
        p.hasAuthority = true;
        auto end = rest.find_first_of("/?", 2);
        p.authority = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
        rest = end == std::string::npos ? "" : rest.substr(end);
    }
    if (auto q = rest.find('?'); q != std::string::npos) {
        p.hasQuery = true;
        p.query = rest.substr(q + 1);
        rest.resize(q);
    }
    p.path = rest;
    return p;
}

std::string Join(const Parts& p, bool withFragment) {
    std::string out;
    if (!p.scheme.empty()) out += p.scheme + ":";
    if (p.hasAuthority) out += "//" + p.authority;
    out += p.path;
    if (p.hasQuery) out += "?" + p.query;
    if (withFragment && p.hasFragment) out += "#" + p.fragment;
    return out;
}

Result<Parts> Parse(const std::string& raw) {
    auto fail = [&](const std::string& why) {
        return Error("parse " + text::Quote(raw) + ": " + why);
    };
    if (HasControl(raw)) return fail("net/url: invalid control character in URL");
    // A ':' first, before any fragment, would be an empty scheme.
    if (raw.substr(0, raw.find('#')).starts_with(':')) return fail("missing protocol scheme");
    Parts p = Split(raw);
    p.scheme = text::ToLower(p.scheme);
    // Without a scheme, "///x" is a path rather than an empty authority.
    if (p.scheme.empty() && p.hasAuthority && p.authority.empty() && p.path.starts_with('/')) {
        p.hasAuthority = false;
        p.path = "//" + p.path;
    }
    if (p.hasAuthority) {
        // The host starts after the last '@', so user info is skipped even if it holds '@'.
        const auto at = p.authority.rfind('@');
        const std::string host = p.authority.substr(at == std::string::npos ? 0 : at + 1);
        std::string port;
        // For a bracketed IPv6 host, anything after ']' must be a port starting with ':'; "[::1]x"
        // fails.
        if (host.starts_with('[')) {
            auto close = host.find(']');
            if (close == std::string::npos) return fail("missing ']' in host");
            port = host.substr(close + 1);
            if (!port.empty() && port[0] != ':')
                return fail("invalid port " + text::Quote(port) + " after host");
        } else if (auto colon = host.rfind(':'); colon != std::string::npos) {
            // port keeps its leading ':', so the digit check starts at index 1; an empty port
            // after ':' passes.
            port = host.substr(colon);
        }
        for (std::size_t i = 1; i < port.size(); ++i)
            if (port[i] < '0' || port[i] > '9')
                return fail("invalid port " + text::Quote(port) + " after host");
    } else if (p.scheme.empty()) {
        // Without scheme or authority, a colon before the first '/' could be read as a scheme
        // separator, so "1x:y" fails here.
        auto colon = p.path.find(':');
        if (colon != std::string::npos && colon < p.path.find('/'))
            return fail("first path segment in URL cannot contain colon");
    }
    return p;
}

// Host name of an authority, without user info, port or IPv6 brackets.
std::string Host(const std::string& authority) {
    std::string h = authority;
    if (auto at = h.rfind('@'); at != std::string::npos) h = h.substr(at + 1);
    if (!h.empty() && h[0] == '[') {
        auto close = h.find(']');
        return text::ToLower(
            h.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    }
    if (auto c = h.find(':'); c != std::string::npos) h.resize(c);
    return text::ToLower(h);
}

bool IsLoopbackHost(std::string_view host) {
    constexpr std::string_view kSuffix = ".localhost";
    // Only compares text, with no lookup; the tests are case-sensitive, so the host should already
    // be lowered as Host returns it.
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0 ||
           (host.size() >= kSuffix.size() &&
            host.compare(host.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

namespace {

// The offset of the first malformed escape, or npos when there is none; with
// `lenient` such an escape is kept as written instead.
std::size_t formDecode(std::string_view s, bool lenient, std::string& out) {
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] != '%') {
            out += s[i];
        } else if (i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
            i += 2;
        } else if (lenient) {
            out += s[i];
        } else {
            return i;
        }
    }
    return std::string_view::npos;
}

}  // namespace

Result<std::string> QueryUnescape(std::string_view s) {
    std::string out;
    const std::size_t bad = formDecode(s, false, out);
    // substr clips at the end of s, so "a%4" reports "%4".
    if (bad != std::string_view::npos)
        return Error("invalid URL escape " + text::Quote(s.substr(bad, 3)));
    return out;
}

namespace {

std::string escapeUnreserved(std::string_view s, std::string_view blank) {
    static constexpr char kUpperHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        // Only letters, digits and "-_.~" pass; every other byte is escaped on its own, so a
        // two-byte UTF-8 character becomes two escapes.
        if (text::IsAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += c;
        } else if (c == ' ') {
            out += blank;
        } else {
            const auto b = static_cast<unsigned char>(c);
            out += '%';
            out += kUpperHex[b >> 4];
            out += kUpperHex[b & 15];
        }
    }
    return out;
}

}  // namespace

std::string QueryEscape(std::string_view s) {
    // Form style: a space becomes '+', which formDecode reads back as a space.
    return escapeUnreserved(s, "+");
}

std::string PercentEscape(std::string_view s) {
    return escapeUnreserved(s, "%20");
}

std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [k, v] : fields) {
        if (!out.empty()) out += '&';
        // Keys and values are escaped separately, order is kept, and an empty value gives "k=".
        out += QueryEscape(k) + "=" + QueryEscape(v);
    }
    return out;
}

std::vector<std::pair<std::string_view, std::string_view>> SplitQuery(std::string_view query) {
    // The pairs are views into `query`, which must outlive them; nothing is unescaped here.
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        // Empty pairs, as from "a=1&&b=2", are skipped; a pair without '=' gets an empty value.
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        pairs.emplace_back(pair.substr(0, eq),
                           eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    }
    return pairs;
}

std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [rawKey, rawValue] : SplitQuery(query)) {
        // A pair holding ';' is dropped, as is a pair with a malformed escape; duplicate keys are
        // kept in order.
        if (rawKey.find(';') != std::string_view::npos ||
            rawValue.find(';') != std::string_view::npos)
            continue;
        auto k = QueryUnescape(rawKey);
        auto v = QueryUnescape(rawValue);
        if (k && v) pairs.emplace_back(std::move(*k), std::move(*v));
    }
    return pairs;
}

std::string FormDecode(std::string_view s) {
    std::string out;
    (void)formDecode(s, true, out);  // lenient: nothing is malformed
    return out;
}

// Bytes from 0x80 up are not counted, so UTF-8 text passes.
bool HasControl(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

std::string Origin(const std::string& url) {
    Parts p = Split(url);
    // Empty when there is no scheme, no authority or no host; path, query and fragment never take
    // part.
    if (p.scheme.empty() || !p.hasAuthority) return "";
    std::string scheme = text::ToLower(p.scheme);
    std::string authority = p.authority;
    if (auto at = authority.rfind('@'); at != std::string::npos)
        authority = authority.substr(at + 1);
    authority = text::ToLower(authority);
    std::string host = authority, port;
    auto close = authority.find(']');
    // The port separator is searched after any ']', so "[::1]:8080" splits into host "[::1]" and
    // port "8080"; the brackets stay in the host.
    auto colon = authority.find(':', close == std::string::npos ? 0 : close);
    if (colon != std::string::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return "";
    if ((scheme == "https" && port == "443") || (scheme == "http" && port == "80")) port.clear();
    return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

std::string Resolve(const std::string& base, const std::string& ref) {
    Parts r = Split(ref);
    // A reference with its own scheme ignores the base entirely and only has its dot segments
    // removed before it is joined again.
    if (!r.scheme.empty()) {
        r.path = removeDotSegments(r.path);
        return Join(r);
    }
    Parts b = Split(base);
    Parts out;
    out.scheme = b.scheme;
    // A network-path reference such as "//other/x" keeps the base scheme and takes authority, path
    // and query from the reference.
    if (r.hasAuthority) {
        out.hasAuthority = true;
        out.authority = r.authority;
        out.path = removeDotSegments(r.path);
        out.hasQuery = r.hasQuery;
        out.query = r.query;
        return Join(out);
    }
    out.hasAuthority = b.hasAuthority;
    out.authority = b.authority;
    if (r.path.empty()) {
        out.path = b.path;
        out.hasQuery = r.hasQuery ? true : b.hasQuery;
        out.query = r.hasQuery ? r.query : b.query;
        return Join(out);
    }
    if (r.path[0] == '/') {
        out.path = removeDotSegments(r.path);
    } else {
        out.path = removeDotSegments(mergePaths(b, r.path));
    }
    out.hasQuery = r.hasQuery;
    out.query = r.query;
    return Join(out);
}

Result<std::string> Normalize(const std::string& url) {
    if (HasControl(url)) return Error("net/url: invalid control character in URL");
    // Only a scheme together with a non-empty authority passes the next check; lacking either
    // gives the same scheme message.
    Parts p = Split(url);
    if (p.scheme.empty() || !p.hasAuthority || p.authority.empty())
        return Error("unsupported protocol scheme " + text::Quote(p.scheme));
    // A path that is acceptable as written is kept untouched; otherwise it is fully decoded and
    // re-escaped, so "/a b" becomes "/a%20b".
    if (!pathValidAsWritten(p.path)) {
        std::string decoded;
        for (std::size_t i = 0; i < p.path.size(); ++i) {
            if (p.path[i] == '%') {
                int hi = i + 2 < p.path.size() ? HexValue(p.path[i + 1]) : -1;
                int lo = i + 2 < p.path.size() ? HexValue(p.path[i + 2]) : -1;
                // A '%' without two hex digits after it fails, quoting up to three bytes from it.
                if (hi < 0 || lo < 0)
                    return Error("invalid URL escape " + text::Quote(p.path.substr(i, 3)));
                decoded += static_cast<char>(hi * 16 + lo);
                i += 2;
            } else {
                decoded += p.path[i];
            }
        }
        std::string escaped;
        for (unsigned char c : decoded) {
            if (escapeInPath(c)) {
                escaped += '%';
                escaped += kHex[c >> 4];
                escaped += kHex[c & 15];
            } else {
                escaped += static_cast<char>(c);
            }
        }
        p.path = escaped;
    }
    if (p.hasQuery) {
        std::string q;
        for (unsigned char c : p.query) {
            // Only space, '"', '<', '>', '`' and bytes from 0x80 up are escaped; existing escapes
            // and other bytes stay, so "q=a b" becomes "q=a%20b".
            if (c == ' ' || c == '"' || c == '<' || c == '>' || c == '`' || c >= 0x80) {
                q += '%';
                q += kHex[c >> 4];
                q += kHex[c & 15];
            } else {
                q += static_cast<char>(c);
            }
        }
        p.query = q;
    }
    return Join(p);
}

}  // namespace tavrik::url
