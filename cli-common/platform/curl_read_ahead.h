#pragma once
// Reading a large body ahead, many TLS records a read.

#include <cstddef>

#include "cli-common/platform/curl_library.h"

namespace tavrik::platform::curl {

// Reading a large body ahead.  libcurl has OpenSSL read one TLS record per
// call, which takes two receive calls per record of 16 KiB: thousands for a
// log response.  OpenSSL can read ahead, many records per call, but libcurl
// (before 8.15) then cannot see records that OpenSSL holds unprocessed: it
// asks SSL_pending(), which counts only the record at hand, and waits on
// the socket.  In mid-transfer the next packet wakes it; after the last one
// nothing would.  So a body of announced length is read ahead only until
// it nears its end.  Reading ahead then stops, and the records OpenSSL
// holds are taken one per call by the reads that the bytes still to come
// bring about anyway.
struct TlsReading {
    // From the OpenSSL 3 that libcurl loaded, never from another copy.
    void (*setReadAhead)(void* ssl, int yes) = nullptr;
    void (*setReadBufferLength)(void* ctx, std::size_t length) = nullptr;
};
// How much one read of a body read ahead takes at most.
constexpr std::size_t kReadAheadBuffer = 128u << 10;
// Reading ahead stops this far before the announced end: well beyond what
// the buffer holds, so that the bytes still to come drain it.
constexpr std::size_t kReadAheadStop = 2u << 20;

// The read-ahead switches, when libcurl reads TLS with OpenSSL 3.
TlsReading findTlsReading(const CurlApi& api);

// Every TLS context gets room to read ahead: a connection's buffer is made
// before its first response says how long it is.  A CURLOPT_SSL_CTX_FUNCTION
// whose data is the TlsReading.
CURLcode makeRoomToReadAhead(CURL*, void* sslContext, void* tls);

// A large body's connection reading ahead (see TlsReading), from its first
// bytes until it nears its announced end.
struct ReadAhead {
    const TlsReading* tls = nullptr;  // null: this exchange does not read ahead
    void* ssl = nullptr;              // while reading ahead
    std::size_t until = 0;

    // Called with the announced length once the body's first bytes are in.
    void start(const CurlApi& api, CURL* handle, std::size_t length);
    // Called with what has been received so far after each write.
    void stopNearTheEnd(std::size_t received);
};

}  // namespace tavrik::platform::curl
