/*
 * Finds OpenSSL 3's read-ahead functions in the libssl that libcurl already loaded, and turns
 * read-ahead on and off for a single connection. loadCurl calls findTlsReading once.
 * makeRoomToReadAhead is installed as the TLS context callback so each buffer can hold many
 * records. ReadAhead::start switches read-ahead on once the body's first bytes give its length.
 * stopNearTheEnd switches it off when the received count reaches until.
 */
#include "cli-common/platform/curl_read_ahead.h"

#include <dlfcn.h>

#include <cstring>

namespace tavrik::platform::curl {

TlsReading findTlsReading(const CurlApi& api) {
    const curl_version_info_data* info = api.version_info(CURLVERSION_NOW);
    // Any other TLS backend or OpenSSL major version gives an empty TlsReading.
    if (info == nullptr || info->ssl_version == nullptr ||
        std::strncmp(info->ssl_version, "OpenSSL/3.", 10) != 0)
        return {};
    // RTLD_NOLOAD: only the copy already loaded (libcurl's) will do.
    void* ssl = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (ssl == nullptr) return {};
    TlsReading tls;
    tls.setReadAhead = reinterpret_cast<void (*)(void*, int)>(dlsym(ssl, "SSL_set_read_ahead"));
    tls.setReadBufferLength = reinterpret_cast<void (*)(void*, std::size_t)>(
        dlsym(ssl, "SSL_CTX_set_default_read_buffer_len"));
    if (tls.setReadAhead == nullptr || tls.setReadBufferLength == nullptr) return {};
    return tls;
}

CURLcode makeRoomToReadAhead(CURL*, void* sslContext, void* tls) {
    static_cast<const TlsReading*>(tls)->setReadBufferLength(sslContext, kReadAheadBuffer);
    return CURLE_OK;
}

void ReadAhead::start(const CurlApi& api, CURL* handle, std::size_t length) {
    if (tls == nullptr) return;
    long version = 0;
    curl_tlssessioninfo* info = nullptr;
    // HTTP/1 reads its body straight from the TLS connection.
    if (api.easy_getinfo(handle, CURLINFO_HTTP_VERSION, &version) != CURLE_OK ||
        (version != CURL_HTTP_VERSION_1_1 && version != CURL_HTTP_VERSION_1_0))
        return;
    if (api.easy_getinfo(handle, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || info == nullptr ||
        info->backend != CURLSSLBACKEND_OPENSSL || info->internals == nullptr)
        return;
    ssl = info->internals;
    // The transport starts this only for bodies of at least kLargeBody, which it asserts is above
    // kReadAheadStop, so this cannot wrap. For example, a 10 MiB body stops reading ahead at 8
    // MiB.
    until = length - kReadAheadStop;
    tls->setReadAhead(ssl, 1);
}

void ReadAhead::stopNearTheEnd(std::size_t received) {
    if (ssl == nullptr || received < until) return;
    // Clearing ssl makes every later call return at once, so read-ahead is switched off only once.
    tls->setReadAhead(ssl, 0);
    ssl = nullptr;
}

}  // namespace tavrik::platform::curl
