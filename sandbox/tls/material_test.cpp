/*
 * Checks LoadOrCreate against a fresh temporary directory. A second call must load the same
 * signing key and server certificate rather than make new ones. The signing key file must not be
 * readable by others. The server certificate must match the derived host names and verify against
 * the CA's public key. A second test damages ca.pem and then removes it, expecting an error each
 * time while the files stay as they were left.
 */
#include "sandbox/tls/material.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace tavrik::sandbox::tls {
namespace {

// Used to confirm that a damaged file's bytes are left unchanged after a failed load.
std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(Material, IsCreatedOnceAndLoadedAfterwards) {
    tavrik::testing::TempDir dir;
    auto first = LoadOrCreate(dir.path());
    ASSERT_TRUE(first) << first.error().message();
    auto second = LoadOrCreate(dir.path());
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(EVP_PKEY_eq(first->signingKey.get(), second->signingKey.get()), 1);
    EXPECT_EQ(X509_cmp(first->serverCert.get(), second->serverCert.get()), 0);
    EXPECT_EQ(std::filesystem::status(dir.path() + "/signing-key.pem").permissions() &
                  std::filesystem::perms::others_read,
              std::filesystem::perms::none);

    // The server certificate covers the names tavrik derives, and chains to the CA.
    for (const char* name : {"api.localhost", "api-int.localhost", "matchmaking-stg.localhost",
                             "id-staging.localhost", "localhost"})
        EXPECT_EQ(X509_check_host(first->serverCert.get(), name, 0, 0, nullptr), 1) << name;
    // Zero means no match: a name outside the derived set must not be covered.
    EXPECT_EQ(X509_check_host(first->serverCert.get(), "example.com", 0, 0, nullptr), 0);
    BIO* b = BIO_new_file(first->caFile.c_str(), "r");
    X509* ca = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    ASSERT_NE(ca, nullptr);
    // The CA is read back from caFile, as a user of SSL_CERT_FILE would read it, and its public
    // key must verify the server certificate's signature.
    EXPECT_EQ(X509_verify(first->serverCert.get(), X509_get0_pubkey(ca)), 1);
    X509_free(ca);
}

TEST(Material, DamagedFilesAreAnErrorAndStayAsTheyAre) {
    tavrik::testing::TempDir dir;
    ASSERT_TRUE(LoadOrCreate(dir.path()));
    const std::string ca = dir.path() + "/ca.pem";
    std::ofstream(ca) << "damaged\n";
    auto r = LoadOrCreate(dir.path());
    ASSERT_FALSE(r);
    // The error names the full path of the file.
    EXPECT_EQ(r.error().message(), ca + ": not a PEM certificate");
    EXPECT_EQ(readAll(ca), "damaged\n");

    std::filesystem::remove(ca);
    r = LoadOrCreate(dir.path());
    ASSERT_FALSE(r);
    // A lone CA key without its certificate is an error too, and the key file is left in place.
    EXPECT_NE(r.error().message().find("ca.pem is missing while its partner exists"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/ca-key.pem"));
}

}  // namespace
}  // namespace tavrik::sandbox::tls
