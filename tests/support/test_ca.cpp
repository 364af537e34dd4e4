/*
 * Builds a process-wide self-signed P-256 certificate authority on first use, writes its
 * certificate as PEM to a fresh temporary directory that is removed at process exit, and issues
 * server certificates signed by it. Helpers generate keys, build certificates with random serials
 * valid from an hour ago to a week ahead, add X.509v3 extensions and render PEM. Any OpenSSL
 * failure they check aborts the process.
 */
#include "tests/support/test_ca.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tavrik::testing {

namespace {

void check(bool ok, const char* what) {
    // Without its TLS material no test of the process can run.
    if (!ok) {
        std::fprintf(stderr, "test CA: %s failed\n", what);
        std::abort();
    }
}

std::shared_ptr<EVP_PKEY> newKey() {
    EVP_PKEY* k = EVP_EC_gen("P-256");
    check(k != nullptr, "key generation");
    return std::shared_ptr<EVP_PKEY>(k, EVP_PKEY_free);
}

// Writes into a memory BIO and copies its bytes out before freeing the BIO, which owns them.
std::string toPem(X509* cert) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, cert);
    char* data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(b);
    return out;
}

std::string toPem(EVP_PKEY* key) {
    BIO* b = BIO_new(BIO_s_mem());
    // Unencrypted: no cipher or passphrase is given.
    PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(b);
    return out;
}

void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer is set so that values such as keyid:always in the authority key identifier can
    // read the issuer's subject key identifier.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

std::shared_ptr<X509> newCert(const std::string& commonName, EVP_PKEY* subjectKey, X509* issuer) {
    std::shared_ptr<X509> cert(X509_new(), X509_free);
    X509* c = cert.get();
    X509_set_version(c, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the 128-bit serial positive when it is encoded as a DER integer.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c));
    BN_free(bn);
    // Backdated by an hour so that small clock differences cannot make it not yet valid; it
    // expires 604800 seconds, a week, after now.
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 7 * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("tavrik tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    // Without an issuer the certificate is self-issued: its issuer name is its own subject.
    X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(c, subjectKey);
    return cert;
}

}  // namespace

// Extensions go on before signing because the signature covers them; for the CA, the certificate
// is both subject and issuer.
TestCA::TestCA() {
    key_ = newKey();
    cert_ = newCert("tavrik test CA", key_.get(), nullptr);
    addExt(cert_.get(), cert_.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExt(cert_.get(), cert_.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExt(cert_.get(), cert_.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(cert_.get(), key_.get(), EVP_sha256()) > 0, "CA signature");
    caPem_ = toPem(cert_.get());

    std::string tmpl = (std::filesystem::temp_directory_path() / "tavrik-ca-XXXXXX").string();
    check(mkdtemp(tmpl.data()) != nullptr, "temporary directory");
    dir_ = tmpl;
    caFile_ = dir_ + "/ca.pem";
    std::ofstream(caFile_) << caPem_;
    // Removed when the test process ends; child processes have finished by then.
    static std::string toRemove;
    toRemove = dir_;
    // atexit takes a plain function pointer, so the lambda captures nothing and reads the path
    // from a static instead.
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(toRemove, ec);
    });
}

TestCA& TestCA::Get() {
    // Never deleted, so the reference stays valid through static destruction and the atexit
    // removal.
    static TestCA* ca = new TestCA();
    return *ca;
}

const std::vector<std::string>& TestCA::DefaultNames() {
    static const std::vector<std::string> names = {
        "localhost",
        "127.0.0.1",
        "::1",
        kTestDomain,
        std::string("*.") + kTestDomain,
        "identity.localhost",
        "matchmaking.localhost",
        "mm.localhost",
        "id.localhost",
        "api.localhost",
        "corvane.localhost",
    };
    return names;
}

ServerCert TestCA::Issue(const std::vector<std::string>& requested) const {
    // An empty list falls back to DefaultNames; the first name becomes the subject's common name.
    const auto& names = requested.empty() ? DefaultNames() : requested;
    ServerCert out;
    out.key = newKey();
    out.cert = newCert(names.front(), out.key.get(), cert_.get());
    std::string san;
    for (const auto& n : names) {
        if (!san.empty()) san += ",";
        bool ip = n.find(':') != std::string::npos ||
                  n.find_first_not_of("0123456789.") == std::string::npos;
        san += (ip ? "IP:" : "DNS:") + n;
    }
    X509* c = out.cert.get();
    addExt(c, cert_.get(), NID_subject_alt_name, san);
    addExt(c, cert_.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExt(c, cert_.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExt(c, cert_.get(), NID_ext_key_usage, "serverAuth");
    addExt(c, cert_.get(), NID_authority_key_identifier, "keyid:always");
    // Signed with the CA's key, not with the server key just made.
    check(X509_sign(c, key_.get(), EVP_sha256()) > 0, "server certificate signature");
    out.certPem = toPem(c);
    out.keyPem = toPem(out.key.get());
    return out;
}

}  // namespace tavrik::testing
