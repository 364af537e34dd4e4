/*
 * Holds the header list operations and the client loop that follows redirects over a Transport.
 * Client::Do normalises the URL, then sends one hop at a time through RoundTrip. A redirect status
 * with a Location header builds the next Request from the original request's headers and body, not
 * the previous hop's, so each hop's credential headers are judged afresh against the initial host.
 * Errors name the method word and a redacted URL.
 */
#include "cli-common/platform/http.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "cli-common/platform/redact.h"
#include "cli-common/text/ascii.h"
#include "cli-common/text/quote.h"
#include "cli-common/url/url.h"

namespace tavrik::platform {

namespace {

// Different lengths fail at once; otherwise the bytes are compared after ToLower, so header names
// match in any case.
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

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Headers that identify the user; they follow a redirect only to the same
// host or one of its subdomains.
bool isSensitiveHeader(const std::string& name) {
    return equalFold(name, "Authorization") || equalFold(name, "Www-Authenticate") ||
           equalFold(name, "Cookie") || equalFold(name, "Cookie2");
}

// Only a dotted suffix counts: "api.example.com" is within "example.com", but "badexample.com" is
// not, since the byte before the suffix must be a dot.
bool isDomainOrSubdomain(const std::string& sub, const std::string& parent) {
    if (sub == parent) return true;
    return sub.size() > parent.size() &&
           sub.compare(sub.size() - parent.size(), parent.size(), parent) == 0 &&
           sub[sub.size() - parent.size() - 1] == '.';
}

std::string schemeOf(const std::string& url) {
    return text::ToLower(url::Split(url).scheme);
}

// Referer for a hop: the previous URL without user info, never from https to http.
std::string refererFor(const std::string& last, const std::string& next) {
    // An empty result means no Referer, and Do then leaves the header unset.
    if (schemeOf(last) == "https" && schemeOf(next) == "http") return "";
    url::Parts p = url::Split(last);
    // rfind takes the last '@', so user info that itself holds an '@' is removed in full.
    if (auto at = p.authority.rfind('@'); at != std::string::npos)
        p.authority = p.authority.substr(at + 1);
    return url::Join(p);
}

}  // namespace

void Headers::Set(const std::string& name, const std::string& value) {
    // Deleting every entry of that name, in any case, first leaves exactly one entry, at the end
    // of the list.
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

// The first match wins when a name was added more than once. An absent name gives an empty string,
// like an empty value, so callers use Has to tell them apart.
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
    // The first character and each one after a hyphen are upper-cased and the rest lower-cased:
    // "content-TYPE" becomes "Content-Type".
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
    // "DELETE" gives "Delete"; the empty case has returned before out[0] is read.
    std::string out = text::ToLower(method);
    out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
}

Client::Client(std::shared_ptr<Transport> transport, ClientOptions options)
    : transport_(std::move(transport)), options_(std::move(options)) {}

Result<Response> Client::Do(Request req) {
    if (req.method.empty()) req.method = "GET";
    const std::string op = MethodWord(req.method);
    auto first = url::Normalize(req.url);
    if (!first) return wrap(op + " " + text::Quote(req.url), first.error());
    req.url = first.value();
    // Credential headers are judged against this host on every hop, not against the previous hop's
    // host.
    const std::string initialHost = url::Host(url::Split(req.url).authority);

    Request hop = req;
    // The redirect count starts at zero whatever the caller set.
    hop.redirects = 0;
    for (;;) {
        auto sent = transport_->RoundTrip(hop);
        if (!sent) return wrap(op + " " + text::Quote(RedactURL(hop.url)), sent.error());
        Response resp = std::move(sent.value());
        // A transport that reports no final URL gets the hop's own.
        if (resp.url.empty()) resp.url = hop.url;
        if (!isRedirectStatus(resp.status)) return resp;

        std::string method = hop.method;
        bool includeBody = true;
        // 301, 302 and 303 turn any method but GET or HEAD into GET and drop the body; 307 and 308
        // keep both.
        if (resp.status == 301 || resp.status == 302 || resp.status == 303) {
            includeBody = false;
            if (method != "GET" && method != "HEAD") method = "GET";
        } else if (hop.stream && hop.stream->length != 0 && !hop.stream->rewind) {
            // The body cannot be sent a second time: the caller gets the
            // redirect itself.
            return resp;
        }
        const std::string location = resp.headers.Get("Location");
        // A redirect status without Location reaches the caller as an ordinary response.
        if (location.empty()) return resp;
        // A redirect may carry a code or a token in its query or fragment.
        const std::string shown = RedactURL(location);

        if (!options_.followRedirects) {
            // With following off, an empty refusal text hands back the redirect itself; any other
            // text becomes the error.
            if (options_.redirectRefusal.empty()) return resp;
            return Error(op + " " + text::Quote(shown) + ": " + options_.redirectRefusal);
        }
        // With maxRedirects 3, three redirects are followed; a redirect answering the fourth hop,
        // whose count is 3, is refused.
        if (hop.redirects >= options_.maxRedirects)
            return Error(op + " " + text::Quote(shown) + ": stopped after " +
                         std::to_string(options_.maxRedirects) + " redirects");
        // Location is resolved against the current hop, so a relative path follows from wherever
        // the chain now is.
        auto target = url::Normalize(url::Resolve(hop.url, location));
        if (!target)
            return wrap(
                op + " " + text::Quote(shown),
                wrap("failed to parse Location header " + text::Quote(shown), target.error()));
        // Only the step from https to http is refused; every other scheme change passes.
        if (options_.refuseDowngrade && schemeOf(hop.url) == "https" &&
            schemeOf(target.value()) == "http")
            return Error(op + " " + text::Quote(shown) + ": " + kDowngradeRefusal);

        Request next;
        next.method = method;
        next.url = target.value();
        next.redirects = hop.redirects + 1;
        next.watcher = req.watcher;
        const std::string destHost = url::Host(url::Split(next.url).authority);
        for (const auto& [name, value] : req.headers.entries()) {
            if (isSensitiveHeader(name) && !isDomainOrSubdomain(destHost, initialHost)) continue;
            // Content-Length leaves with the body, so a POST turned into GET does not announce
            // bytes it no longer sends.
            if (!includeBody && equalFold(name, "Content-Length")) continue;
            next.headers.Add(name, value);
        }
        // A Referer the caller set was copied by the loop above; otherwise each hop names the
        // previous URL.
        if (!req.headers.Has("Referer")) {
            std::string ref = refererFor(hop.url, next.url);
            if (!ref.empty()) next.headers.Set("Referer", ref);
        }
        if (includeBody) {
            next.body = req.body;
            next.stream = req.stream;
            // A stream is rewound before each resend. A non-empty stream without rewind never gets
            // here, because the 307 or 308 response was returned above.
            if (next.stream && next.stream->rewind) {
                // A failed rewind ends the chain with that error.
                if (Error e = next.stream->rewind(); e)
                    return wrap(op + " " + text::Quote(shown), e);
            }
        }
        hop = std::move(next);
    }
}

}  // namespace tavrik::platform
