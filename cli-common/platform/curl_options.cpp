#include "cli-common/platform/curl_options.h"

#include <cstdlib>

#include "cli-common/url/url.h"

namespace tavrik::platform::curl {

namespace {

// Whether libcurl may take a proxy for an https URL from the environment.
bool proxyInEnvironment() {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        if (const char* v = std::getenv(name); v != nullptr && *v != '\0') return true;
    return false;
}

bool isLoopbackHost(const std::string& url) {
    const std::string origin = tavrik::url::Origin(url);
    const auto sep = origin.find("://");
    return sep != std::string::npos &&
           tavrik::url::IsLoopbackHost(tavrik::url::Host(origin.substr(sep + 3)));
}

}  // namespace

void setConnectionOptions(const CurlApi& c, CURL* h, const std::string& url,
                          const TransportOptions& options, const TlsReading* tls,
                          ReadAhead& readAhead, char* errbuf) {
    c.easy_setopt(h, CURLOPT_URL, url.c_str());
    c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    c.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    c.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    c.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
    if (options.timeout.count() > 0)
        c.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    // Tools built on OpenSSL honour these; libcurl itself does not read them.
    if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f) c.easy_setopt(h, CURLOPT_CAINFO, f);
    if (const char* d = std::getenv("SSL_CERT_DIR"); d && *d) c.easy_setopt(h, CURLOPT_CAPATH, d);
    // Loopback never goes through a proxy, whatever the environment says.
    const bool loopback = isLoopbackHost(url);
    if (loopback) c.easy_setopt(h, CURLOPT_PROXY, "");
    // Only a connection of its own, not one within a proxy's, reads ahead.
    if (tls != nullptr && (loopback || !proxyInEnvironment())) {
        readAhead.tls = tls;
        c.easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &makeRoomToReadAhead);
        c.easy_setopt(h, CURLOPT_SSL_CTX_DATA, tls);
    }
    if (options.cookies) c.easy_setopt(h, CURLOPT_COOKIEFILE, "");
}

}  // namespace tavrik::platform::curl
