#pragma once
// The one URL parser of the program.  Split() takes any reference apart the
// way RFC 3986 does and never fails; Parse() adds the checks a user-written
// address must pass, with the error texts users of such tools know.  The
// HTTP client, the matchmaking client and the sign-in origin all build on
// these.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli-common/utils/error.h"

namespace tavrik::url {

// Pieces of a URL reference; `authority` keeps user info and port, `scheme`
// is as written.
struct Parts {
    std::string scheme;
    std::string authority;  // without the leading "//"
    bool hasAuthority = false;
    std::string path;
    std::string query;  // without "?"
    bool hasQuery = false;
    std::string fragment;  // without "#"
    bool hasFragment = false;
};

Parts Split(std::string_view raw);
// The reference again; the fragment only when `withFragment`.
std::string Join(const Parts& p, bool withFragment = false);

// Checks `raw` as an address a user wrote: no control characters, a scheme
// that is not empty when there is a ":" before any "/", a numeric port and
// a closed IPv6 bracket.  The scheme comes back in lower case.  Errors read
// `parse "<raw>": <why>`.
Result<Parts> Parse(const std::string& raw);

// True when `s` holds a byte below 0x20 or DEL.
bool HasControl(std::string_view s);
// The value of a hexadecimal digit, or -1.
int HexValue(char c);

// Escapes one key or value of a query or form: ASCII letters and digits and
// "-._~" stay, a blank becomes "+", every other byte %XX in upper case.
std::string QueryEscape(std::string_view s);
// The same with a blank as %20, for a peer that may not read "+" as a blank.
std::string PercentEscape(std::string_view s);
// "k1=v1&k2=v2" in the order given, keys and values escaped by QueryEscape.
std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& fields);

// The key=value pairs of a query or form body, in order and still escaped:
// empty pairs are skipped, and a pair without "=" has an empty value.
std::vector<std::pair<std::string_view, std::string_view>> SplitQuery(std::string_view query);
// The pairs of a query decoded by QueryUnescape, in order.  A pair holding
// ";" is dropped as ambiguous, as current HTTP servers do, and so is one
// with a malformed escape.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query);

// Decodes one key or value of a query or form: "+" is a blank and %XX the
// byte XX.  A malformed escape fails with `invalid URL escape "%.."`.
Result<std::string> QueryUnescape(std::string_view s);
// Like QueryUnescape, but keeps a malformed escape as written: for reading
// what a peer sent where nothing may be refused (a trace, a test service).
std::string FormDecode(std::string_view s);

// Host name of an authority, in lower case, without user info, port or IPv6
// brackets.
std::string Host(const std::string& authority);

// Whether a host, as Host gives it, is this machine: localhost, a name
// under .localhost, an address of 127.0.0.0/8, or ::1.
bool IsLoopbackHost(std::string_view host);

// scheme://host[:port] in lower case, the default port dropped; "" for a
// reference without scheme or host.
std::string Origin(const std::string& url);
// Brings a URL into the form that goes on the wire: fragment dropped, bytes
// that may not appear in a path or query escaped, a path that is already
// valid kept exactly as written.
Result<std::string> Normalize(const std::string& url);
// `ref` resolved against `base`.
std::string Resolve(const std::string& base, const std::string& ref);

}  // namespace tavrik::url
