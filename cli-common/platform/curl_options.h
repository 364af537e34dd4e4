#pragma once
// The options every request's handle gets: time-outs, the trust store, the
// proxy, reading ahead and cookies.

#include <string>

#include "cli-common/platform/curl_library.h"
#include "cli-common/platform/curl_read_ahead.h"
#include "cli-common/platform/http.h"

namespace tavrik::platform::curl {

// Sets them on `handle` for a request to `url` (normalised).  `tls` is the
// loaded read-ahead switches or null; when this connection may read ahead,
// `readAhead` gets them.  libcurl writes its error text to `errbuf`, of
// CURL_ERROR_SIZE bytes, which must outlive the handle's use.
void setConnectionOptions(const CurlApi& c, CURL* handle, const std::string& url,
                          const TransportOptions& options, const TlsReading* tls,
                          ReadAhead& readAhead, char* errbuf);

}  // namespace tavrik::platform::curl
