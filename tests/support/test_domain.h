#pragma once
// The names the fake services answer to, shared by the in-process fakes and
// the TLS material of the ones on loopback.

namespace tavrik::testing {

// Parent domain whose subdomains every default server certificate covers:
// "mm-dev.tavrik.localhost", "api-int.tavrik.localhost", ...  libcurl
// resolves any *.localhost name to loopback by itself.
inline constexpr const char* kTestDomain = "tavrik.localhost";

}  // namespace tavrik::testing
