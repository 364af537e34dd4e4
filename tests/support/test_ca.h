#pragma once
// Throw-away TLS material for tests: a certificate authority made when a test
// process first asks for it, and server certificates it signs for loopback
// names.  Programs under test trust it through SSL_CERT_FILE=caFile().

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_domain.h"

namespace tavrik::testing {

struct ServerCert {
    std::shared_ptr<X509> cert;
    std::shared_ptr<EVP_PKEY> key;
    std::string certPem;
    std::string keyPem;
};

class TestCA {
public:
    // The process-wide authority, created on first use.
    static TestCA& Get();

    // Path of a PEM file holding the CA certificate (for SSL_CERT_FILE).
    const std::string& caFile() const { return caFile_; }
    const std::string& caPem() const { return caPem_; }

    // A server certificate for `names`: DNS names (wildcards allowed) or IP
    // literals.  DefaultNames() when empty.
    ServerCert Issue(const std::vector<std::string>& names = {}) const;

    // localhost, 127.0.0.1, ::1, kTestDomain and *.kTestDomain, and a few
    // single-label *.localhost names tests tend to use.  A wildcard directly
    // under "localhost" is not honoured by TLS clients, hence the parent domain.
    static const std::vector<std::string>& DefaultNames();

    TestCA(const TestCA&) = delete;
    TestCA& operator=(const TestCA&) = delete;

private:
    TestCA();
    std::shared_ptr<X509> cert_;
    std::shared_ptr<EVP_PKEY> key_;
    std::string caPem_;
    std::string dir_;
    std::string caFile_;
};

}  // namespace tavrik::testing
