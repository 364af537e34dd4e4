#include "cli-common/platform/http.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "cli-common/text/ascii.h"
#include "cli-common/text/quote.h"

namespace tavrik::platform {

namespace {

bool equalFold(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (text::ToLower(a[i]) != text::ToLower(b[i])) return false;
    return true;
}

bool isTokenChar(unsigned char c) {
    if (std::isalnum(c)) return true;
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '*':
        case '+':
        case '-':
        case '.':
        case '^':
        case '_':
        case '`':
        case '|':
        case '~':
            return true;
        default:
            return false;
    }
}

// Pieces of an absolute URL; `authority` keeps user info and port.
struct URLParts {
    std::string scheme;     // as written
    std::string authority;  // without the leading "//"
    bool hasAuthority = false;
    std::string path;
    std::string query;  // without "?"
    bool hasQuery = false;
};

URLParts splitURL(const std::string& url) {
    URLParts p;
    std::string rest = url;
    if (auto hash = rest.find('#'); hash != std::string::npos) rest.resize(hash);
    // A scheme is letters, digits, "+", "-", "." before the first ":",
    // starting with a letter.
    auto colon = rest.find(':');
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

std::string joinURL(const URLParts& p) {
    std::string out;
    if (!p.scheme.empty()) out += p.scheme + ":";
    if (p.hasAuthority) out += "//" + p.authority;
    out += p.path;
    if (p.hasQuery) out += "?" + p.query;
    return out;
}

// Host name of an authority, without user info, port or IPv6 brackets.
std::string hostOf(const std::string& authority) {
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

std::string removeDotSegments(const std::string& path) {
    std::vector<std::string> out;
    std::size_t i = 0;
    bool absolute = !path.empty() && path[0] == '/';
    if (absolute) i = 1;
    std::string seg;
    bool trailingSlash = false;
    while (i <= path.size()) {
        auto next = path.find('/', i);
        seg = path.substr(i, next == std::string::npos ? std::string::npos : next - i);
        bool last = next == std::string::npos;
        if (seg == "..") {
            if (!out.empty()) out.pop_back();
            trailingSlash = last;
        } else if (seg == ".") {
            trailingSlash = last;
        } else {
            out.push_back(seg);
            trailingSlash = false;
        }
        if (last) break;
        i = next + 1;
    }
    std::string result = absolute ? "/" : "";
    for (std::size_t k = 0; k < out.size(); ++k) {
        if (k) result += "/";
        result += out[k];
    }
    if (trailingSlash && (result.empty() || result.back() != '/')) result += "/";
    return result;
}

// A path byte that must be escaped when a path is written out again.
bool escapeInPath(unsigned char c) {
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

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const char* kHex = "0123456789ABCDEF";

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Headers that identify the user; they follow a redirect only to the same
// host or one of its subdomains.
bool isSensitiveHeader(const std::string& name) {
    return equalFold(name, "Authorization") || equalFold(name, "Www-Authenticate") ||
           equalFold(name, "Cookie") || equalFold(name, "Cookie2");
}

bool isDomainOrSubdomain(const std::string& sub, const std::string& parent) {
    if (sub == parent) return true;
    return sub.size() > parent.size() &&
           sub.compare(sub.size() - parent.size(), parent.size(), parent) == 0 &&
           sub[sub.size() - parent.size() - 1] == '.';
}

std::string schemeOf(const std::string& url) {
    return text::ToLower(splitURL(url).scheme);
}

// Referer for a hop: the previous URL without user info, never from https to http.
std::string refererFor(const std::string& last, const std::string& next) {
    if (schemeOf(last) == "https" && schemeOf(next) == "http") return "";
    URLParts p = splitURL(last);
    if (auto at = p.authority.rfind('@'); at != std::string::npos)
        p.authority = p.authority.substr(at + 1);
    return joinURL(p);
}

}  // namespace

void Headers::Set(const std::string& name, const std::string& value) {
    Del(name);
    entries_.emplace_back(name, value);
}

void Headers::Add(const std::string& name, const std::string& value) {
    entries_.emplace_back(name, value);
}

void Headers::Del(const std::string& name) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return equalFold(e.first, name); }),
                   entries_.end());
}

std::string Headers::Get(const std::string& name) const {
    for (const auto& e : entries_)
        if (equalFold(e.first, name)) return e.second;
    return "";
}

bool Headers::Has(const std::string& name) const {
    for (const auto& e : entries_)
        if (equalFold(e.first, name)) return true;
    return false;
}

std::string CanonicalHeaderKey(const std::string& name) {
    // A name that is not a valid token is left alone rather than mangled.
    for (unsigned char c : name)
        if (!isTokenChar(c)) return name;
    std::string out = name;
    bool upper = true;
    for (auto& ch : out) {
        unsigned char c = static_cast<unsigned char>(ch);
        ch = static_cast<char>(upper ? std::toupper(c) : std::tolower(c));
        upper = ch == '-';
    }
    return out;
}

std::string MethodWord(const std::string& method) {
    if (method.empty()) return "Get";
    std::string out = text::ToLower(method);
    out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
}

std::string URLOrigin(const std::string& url) {
    URLParts p = splitURL(url);
    if (p.scheme.empty() || !p.hasAuthority) return "";
    std::string scheme = text::ToLower(p.scheme);
    std::string authority = p.authority;
    if (auto at = authority.rfind('@'); at != std::string::npos)
        authority = authority.substr(at + 1);
    authority = text::ToLower(authority);
    std::string host = authority, port;
    auto close = authority.find(']');
    auto colon = authority.find(':', close == std::string::npos ? 0 : close);
    if (colon != std::string::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return "";
    if ((scheme == "https" && port == "443") || (scheme == "http" && port == "80")) port.clear();
    return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

std::string ResolveURL(const std::string& base, const std::string& ref) {
    URLParts r = splitURL(ref);
    if (!r.scheme.empty()) {
        r.path = removeDotSegments(r.path);
        return joinURL(r);
    }
    URLParts b = splitURL(base);
    URLParts out;
    out.scheme = b.scheme;
    if (r.hasAuthority) {
        out.hasAuthority = true;
        out.authority = r.authority;
        out.path = removeDotSegments(r.path);
        out.hasQuery = r.hasQuery;
        out.query = r.query;
        return joinURL(out);
    }
    out.hasAuthority = b.hasAuthority;
    out.authority = b.authority;
    if (r.path.empty()) {
        out.path = b.path;
        out.hasQuery = r.hasQuery ? true : b.hasQuery;
        out.query = r.hasQuery ? r.query : b.query;
        return joinURL(out);
    }
    if (r.path[0] == '/') {
        out.path = removeDotSegments(r.path);
    } else {
        std::string dir =
            b.path.substr(0, b.path.rfind('/') == std::string::npos ? 0 : b.path.rfind('/') + 1);
        if (dir.empty() && b.hasAuthority) dir = "/";
        out.path = removeDotSegments(dir + r.path);
    }
    out.hasQuery = r.hasQuery;
    out.query = r.query;
    return joinURL(out);
}

// Brings a URL into the form that goes on the wire: fragment dropped, bytes
// that may not appear in a path or query escaped, a path that is already
// valid kept exactly as written.
Result<std::string> NormalizeURL(const std::string& url) {
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7f) return Error("net/url: invalid control character in URL");
    URLParts p = splitURL(url);
    if (p.scheme.empty() || !p.hasAuthority || p.authority.empty())
        return Error("unsupported protocol scheme " + text::Quote(p.scheme));
    if (!pathValidAsWritten(p.path)) {
        std::string decoded;
        for (std::size_t i = 0; i < p.path.size(); ++i) {
            if (p.path[i] == '%') {
                int hi = i + 2 < p.path.size() ? hexValue(p.path[i + 1]) : -1;
                int lo = i + 2 < p.path.size() ? hexValue(p.path[i + 2]) : -1;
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
    return joinURL(p);
}

Client::Client(std::shared_ptr<Transport> transport, ClientOptions options)
    : transport_(std::move(transport)), options_(std::move(options)) {}

Result<Response> Client::Do(Request req) {
    if (req.method.empty()) req.method = "GET";
    const std::string op = MethodWord(req.method);
    auto first = NormalizeURL(req.url);
    if (!first) return Error(op + " " + text::Quote(req.url) + ": " + first.error().message());
    req.url = first.value();
    const std::string initialHost = hostOf(splitURL(req.url).authority);

    Request hop = req;
    hop.redirects = 0;
    for (;;) {
        auto sent = transport_->RoundTrip(hop);
        if (!sent) return Error(op + " " + text::Quote(hop.url) + ": " + sent.error().message());
        Response resp = std::move(sent.value());
        if (resp.url.empty()) resp.url = hop.url;
        if (!isRedirectStatus(resp.status)) return resp;

        std::string method = hop.method;
        bool includeBody = true;
        if (resp.status == 301 || resp.status == 302 || resp.status == 303) {
            includeBody = false;
            if (method != "GET" && method != "HEAD") method = "GET";
        } else if (hop.stream && hop.stream->length != 0 && !hop.stream->rewind) {
            // The body cannot be sent a second time: the caller gets the
            // redirect itself.
            return resp;
        }
        const std::string location = resp.headers.Get("Location");
        if (location.empty()) return resp;

        if (!options_.followRedirects) {
            if (options_.redirectRefusal.empty()) return resp;
            return Error(op + " " + text::Quote(location) + ": " + options_.redirectRefusal);
        }
        if (hop.redirects >= options_.maxRedirects)
            return Error(op + " " + text::Quote(location) + ": stopped after " +
                         std::to_string(options_.maxRedirects) + " redirects");
        auto target = NormalizeURL(ResolveURL(hop.url, location));
        if (!target)
            return Error(op + " " + text::Quote(location) + ": failed to parse Location header " +
                         text::Quote(location) + ": " + target.error().message());
        if (options_.refuseDowngrade && schemeOf(hop.url) == "https" &&
            schemeOf(target.value()) == "http")
            return Error(op + " " + text::Quote(location) + ": " + kDowngradeRefusal);

        Request next;
        next.method = method;
        next.url = target.value();
        next.redirects = hop.redirects + 1;
        const std::string destHost = hostOf(splitURL(next.url).authority);
        for (const auto& [name, value] : req.headers.entries()) {
            if (isSensitiveHeader(name) && !isDomainOrSubdomain(destHost, initialHost)) continue;
            if (!includeBody && equalFold(name, "Content-Length")) continue;
            next.headers.Add(name, value);
        }
        if (!req.headers.Has("Referer")) {
            std::string ref = refererFor(hop.url, next.url);
            if (!ref.empty()) next.headers.Set("Referer", ref);
        }
        if (includeBody) {
            next.body = req.body;
            next.stream = req.stream;
            if (next.stream && next.stream->rewind) {
                if (Error e = next.stream->rewind(); e)
                    return Error(op + " " + text::Quote(location) + ": " + e.message());
            }
        }
        hop = std::move(next);
    }
}

}  // namespace tavrik::platform
