/*
 * Signs in without a browser: Approve parses the authorize URL, requires https, and has
 * visitAuthorize fetch it over TLS against the given CA file without following redirects, so that
 * the Location header can be checked as a loopback redirect before anything is sent there.
 * visitCallback then sends one plain GET to that location. If the authorize step fails, the
 * redirect_uri in the authorize URL's query, when it is a loopback redirect, is visited with
 * error=access_denied and the escaped message, and the first error is still returned. describe
 * turns the library's error codes into the sentences both visits report.
 */
#include "sandbox/cli/approve.h"

#include <httplib.h>
#include <openssl/x509.h>

#include "cli-common/url/url.h"
#include "sandbox/http/message.h"
#include "sandbox/identity/identity.h"

namespace tavrik::sandbox::cli {

namespace {

struct Url {
    std::string scheme, host, target;  // host without brackets
    int port = 0;
};

Result<Url> parseUrl(const std::string& text) {
    Url u;
    auto colon = text.find("://");
    if (colon == std::string::npos) return Error("not a URL: " + text);
    u.scheme = text.substr(0, colon);
    if (u.scheme != "https" && u.scheme != "http") return Error("not an http(s) URL: " + text);
    std::size_t start = colon + 3;
    std::size_t end = text.find_first_of("/?#", start);
    std::string authority = text.substr(start, end - start);
    u.target = end == std::string::npos ? "/" : text.substr(end);
    if (auto hash = u.target.find('#'); hash != std::string::npos) u.target.resize(hash);
    if (!u.target.empty() && u.target[0] == '?') u.target = "/" + u.target;
    std::string portText;
    if (!authority.empty() && authority[0] == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos) return Error("not a URL: " + text);
        u.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':')
            portText = authority.substr(close + 2);
    } else {
        // Without brackets the first ':' ends the host, so "a:b:c" leaves port text "b:c", which
        // the digit check below refuses.
        auto c = authority.find(':');
        u.host = authority.substr(0, c);
        if (c != std::string::npos) portText = authority.substr(c + 1);
    }
    if (u.host.empty()) return Error("not a URL: " + text);
    // The scheme's default port stays when no port text follows, as with "host:" and its empty
    // port.
    u.port = u.scheme == "https" ? 443 : 80;
    if (!portText.empty()) {
        // At most five digits keeps std::stoi within an int, so it cannot throw here.
        if (portText.find_first_not_of("0123456789") != std::string::npos || portText.size() > 5)
            return Error("not a URL: " + text);
        u.port = std::stoi(portText);
    }
    return u;
}

// True for "localhost" itself or a name with at least one character before ".localhost":
// "app.localhost" is local, "xlocalhost" and ".localhost" are not.
bool isLocalName(const std::string& host) {
    const std::string suffix = ".localhost";
    return host == "localhost" ||
           (host.size() > suffix.size() &&
            host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0);
}

// Empty when the target has no query or the query lacks the key; parseUrl has already cut any
// fragment off the target.
std::string queryValue(const std::string& target, const char* key) {
    auto q = target.find('?');
    if (q == std::string::npos) return "";
    auto form = http::ParseForm(target.substr(q + 1));
    auto it = form.find(key);
    return it == form.end() ? "" : it->second;
}

// What went wrong, in words: the library's names for its errors ("Connection",
// "Read") say little to someone reading a failed sign-in.
std::string describe(httplib::Error e) {
    switch (e) {
        case httplib::Error::Connection:
            return "nothing answers there (is tavrik-sandbox serve running on that port?)";
        case httplib::Error::ConnectionTimeout:
            return "the connection timed out";
        case httplib::Error::Read:
            return "the connection closed before a whole answer arrived";
        case httplib::Error::Write:
            return "the connection closed while the request was being sent";
        case httplib::Error::SSLConnection:
            return "the TLS handshake failed (is it an https server?)";
        case httplib::Error::SSLServerVerification:
            return "the server's certificate is not trusted";
        case httplib::Error::SSLLoadingCerts:
            return "the CA file cannot be read";
        case httplib::Error::BindIPAddress:
            return "cannot bind the local address";
        // Other codes fall back to the library's own name for them.
        default:
            return "the request failed (" + httplib::to_string(e) + ")";
    }
}

// GET on the loopback listener; it answers once the sign-in took the code.
Error visitCallback(const std::string& location) {
    // Any answer counts as success, whatever its status; only getting no answer at all is an
    // error.
    auto u = parseUrl(location);
    if (!u) return u.error();
    httplib::Client cli(u->host, u->port);
    cli.set_follow_location(false);
    cli.set_connection_timeout(10);
    cli.set_read_timeout(60);
    auto res = cli.Get(u->target);
    if (!res)
        return Error("cannot reach the sign-in listener at " +
                     location.substr(0, location.find('?')) + ": " + describe(res.error()));
    return {};
}

Error visitAuthorize(const Url& u, std::string& location, const std::string& caFile) {
    httplib::SSLClient cli(u.host, u.port);
    cli.set_ca_cert_path(caFile);
    cli.enable_server_certificate_verification(true);
    // *.localhost names are loopback by definition; the system resolver may not know that.
    if (isLocalName(u.host)) cli.set_hostname_addr_map({{u.host, "127.0.0.1"}});
    cli.set_follow_location(false);
    cli.set_connection_timeout(10);
    auto res = cli.Get(u.target);
    // Used only in the error messages below.
    const std::string origin = "https://" + u.host + ":" + std::to_string(u.port);
    if (!res) {
        std::string why = describe(res.error());
        // On a certificate failure the OpenSSL verify reason is added, which tells a wrong CA file
        // from other causes.
        if (res.error() == httplib::Error::SSLServerVerification)
            why += " (" +
                   std::string(X509_verify_cert_error_string(cli.get_openssl_verify_result())) +
                   "; is " + caFile + " the sandbox CA?)";
        return Error("cannot open " + origin + ": " + why);
    }
    location = res->get_header_value("Location");
    // Anything but a 3xx with a non-empty Location fails, and the page's body is put in the
    // message.
    if (res->status < 300 || res->status > 399 || location.empty())
        return Error("the authorize page answered " + std::to_string(res->status) +
                     " instead of a redirect: " + res->body);
    // Checked before visitCallback sends anything, so the tool only ever follows a redirect to a
    // loopback listener.
    if (!identity::IsLoopbackRedirect(location))
        return Error("the authorize page redirected to " + location +
                     ", which is not a loopback listener");
    return {};
}

}  // namespace

Error Approve(const ApproveOptions& options) {
    auto u = parseUrl(options.url);
    if (!u) return u.error();
    if (u->scheme != "https") return Error("the authorize URL must be https: " + options.url);
    std::string location;
    Error e = visitAuthorize(*u, location, options.caFile);
    // On success the result is the callback visit's.
    if (!e) return visitCallback(location);
    const std::string redirect = queryValue(u->target, "redirect_uri");
    // The error visit's own result is dropped; the caller gets the authorize error. The separator
    // is '&' when the redirect URI already has a query.
    if (identity::IsLoopbackRedirect(redirect))
        (void)visitCallback(
            redirect + (redirect.find('?') == std::string::npos ? "?" : "&") +
            "error=access_denied&error_description=" + url::PercentEscape(e.message()));
    return e;
}

}  // namespace tavrik::sandbox::cli
