#pragma once
// The libcurl functions the transport calls, bound with dlopen on the first
// request so that commands that never touch the network do not pay for
// loading libcurl (and its TLS stack) at start-up.

#include <curl/curl.h>

#include "cli-common/utils/error.h"

namespace tavrik::platform::curl {

struct CurlApi {
    CURLcode (*global_init)(long);
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_perform)(CURL*);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    void (*easy_cleanup)(CURL*);
    const char* (*easy_strerror)(CURLcode);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
    CURLSH* (*share_init)();
    CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...);
    CURLSHcode (*share_cleanup)(CURLSH*);
    curl_version_info_data* (*version_info)(CURLversion);
};

struct TlsReading;

struct LoadedCurl {
    const CurlApi* api;
    const TlsReading* tls;  // null when bodies are not read ahead
};

// Loads and initialises libcurl once for the process; every later call
// returns the same table, or the same failure.
Result<LoadedCurl> loadCurl();

}  // namespace tavrik::platform::curl
