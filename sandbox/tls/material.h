#pragma once
// The sandbox's key material, kept in its state directory: a certificate
// authority that users trust through SSL_CERT_FILE, a server certificate it
// signs for the host names tavrik derives, and the RSA key that signs access
// tokens.  Created on first use; never overwritten once it exists.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "cli-common/utils/error.h"

namespace tavrik::sandbox::tls {

struct Material {
    std::shared_ptr<X509> serverCert;
    std::shared_ptr<EVP_PKEY> serverKey;
    std::shared_ptr<EVP_PKEY> signingKey;
    std::string caFile;  // <dir>/ca.pem
};

// Loads the material from `dir`, creating what is missing (a server
// certificate close to its end, or not signed by the CA, is issued anew).
// Unreadable files are an error and stay as they are.
[[nodiscard]] Result<Material> LoadOrCreate(const std::string& dir);

// The names the server certificate covers: localhost, the loopback
// addresses, and api, id and matchmaking with every environment suffix
// under "localhost" (api.localhost, api-int.localhost, ...).
const std::vector<std::string>& ServerNames();

}  // namespace tavrik::sandbox::tls
