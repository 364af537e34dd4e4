#pragma once
// Roots added to the system's by SSL_CERT_FILE (a PEM bundle: corporate CAs,
// a test's throw-away CA), and the check of a server's chain against both.

#include <winsock2.h>
// winsock2.h before windows.h, which would bring the old winsock.h.
#include <windows.h>
// windows.h first: wincrypt.h relies on its types.
#include <wincrypt.h>

#include <memory>
#include <string>

#include "cli-common/utils/error.h"

namespace tavrik::platform::windows {

class ExtraRoots {
public:
    // Every certificate of the bundle at `path` (UTF-8).
    static Result<std::shared_ptr<const ExtraRoots>> Load(const std::string& path);
    // Reads the PEM text itself.
    static Result<std::shared_ptr<const ExtraRoots>> Parse(const std::string& pem);
    ~ExtraRoots();
    ExtraRoots(const ExtraRoots&) = delete;
    ExtraRoots& operator=(const ExtraRoots&) = delete;

    // Whether `server` (with the intermediates it sent) is a valid
    // certificate for `host` whose chain ends in a root of the system's or
    // one of these; the error carries the system's reason.
    Error Verify(PCCERT_CONTEXT server, const std::wstring& host) const;

private:
    explicit ExtraRoots(HCERTSTORE store) : store_(store) {}
    HCERTSTORE store_;
};

// Whether `host` is an IP address rather than a name.
bool IsAddress(const std::wstring& host);

}  // namespace tavrik::platform::windows
