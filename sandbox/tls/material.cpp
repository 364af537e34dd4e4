/*
 * LoadOrCreate makes sure a directory holds a local P-256 certificate authority, a server
 * certificate it signed for every name in ServerNames, and an RSA signing key. It runs under an
 * exclusive file lock, reuses files that pass its checks, and otherwise creates and writes new
 * ones. Each file is written to a .tmp sibling and renamed over the target, with mode 0600 for
 * keys and 0644 for certificates. A CA with only one of its two files present is refused, while a
 * missing or unusable server pair is reissued.
 */
#include "sandbox/tls/material.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tavrik::sandbox::tls {

namespace {

namespace fs = std::filesystem;

constexpr long kDay = 24 * 3600;

// The message carries only the step's name, not OpenSSL's error queue.
Error sslError(const std::string& what) {
    return Error(what + " failed");
}

std::shared_ptr<EVP_PKEY> ownKey(EVP_PKEY* k) {
    return std::shared_ptr<EVP_PKEY>(k, EVP_PKEY_free);
}

std::shared_ptr<X509> ownCert(X509* c) {
    return std::shared_ptr<X509>(c, X509_free);
}

Result<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // errno here is whatever the failed open left.
    if (!in) return Error(path + ": " + std::strerror(errno));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Written beside the target and renamed over it, so that a reader never
// sees half a file.
Error writeFile(const std::string& path, const std::string& text, mode_t mode) {
    std::string tmp = path + ".tmp";
    // mode applies only when the .tmp file is created, and the process umask still applies. An
    // existing .tmp file is truncated and keeps its own mode.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return Error(tmp + ": " + std::strerror(errno));
    // A short write counts as a failure. fsync runs before the rename so the contents are on disk
    // before the target name points at them.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              ::fsync(fd) == 0;
    // errno is saved before close, which may change it.
    int err = errno;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        // If write and fsync succeeded, the failure came from rename, so its errno is reported.
        if (ok) err = errno;
        ::unlink(tmp.c_str());
        return Error(path + ": " + std::strerror(err));
    }
    return {};
}

std::string bioText(BIO* b) {
    char* data = nullptr;
    // bioText frees the BIO, so callers must not use it afterwards.
    long n = BIO_get_mem_data(b, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(b);
    return out;
}

std::string certPem(X509* c) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, c);
    return bioText(b);
}

std::string keyPem(EVP_PKEY* k) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
    return bioText(b);
}

Result<std::shared_ptr<X509>> loadCert(const std::string& path) {
    auto text = readFile(path);
    if (!text) return text.error();
    BIO* b = BIO_new_mem_buf(text->data(), static_cast<int>(text->size()));
    // Only the first PEM certificate in the file is read.
    X509* c = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    if (!c) return Error(path + ": not a PEM certificate");
    return ownCert(c);
}

Result<std::shared_ptr<EVP_PKEY>> loadKey(const std::string& path) {
    auto text = readFile(path);
    if (!text) return text.error();
    BIO* b = BIO_new_mem_buf(text->data(), static_cast<int>(text->size()));
    EVP_PKEY* k = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    if (!k) return Error(path + ": not a PEM private key");
    return ownKey(k);
}

Error addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer is what the authority key identifier is taken from. With no config database,
    // values must be complete in themselves.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) return sslError("certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    return {};
}

std::shared_ptr<X509> newCert(const std::string& cn, EVP_PKEY* key, X509* issuer, long days) {
    auto cert = ownCert(X509_new());
    X509* c = cert.get();
    // The value 2 selects X.509 version 3, since versions count from zero.
    X509_set_version(c, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the 16-byte serial positive when encoded as an ASN.1 integer.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c));
    BN_free(bn);
    // notBefore is set an hour back, so a client whose clock runs up to an hour behind still
    // accepts the certificate.
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), days * kDay);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("tavrik-sandbox"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    // With no issuer, the certificate names itself as issuer. It is left unsigned, since
    // extensions must be added before the caller signs.
    X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(c, key);
    return cert;
}

struct CA {
    std::shared_ptr<X509> cert;
    std::shared_ptr<EVP_PKEY> key;
};

Result<CA> createCA(const std::string& dir) {
    CA ca;
    ca.key = ownKey(EVP_EC_gen("P-256"));
    if (!ca.key) return sslError("CA key generation");
    // Valid for 3650 days.
    ca.cert = newCert("tavrik-sandbox local CA", ca.key.get(), nullptr, 3650);
    X509* c = ca.cert.get();
    // pathlen:0 allows this CA to sign end-entity certificates only. The subject key identifier is
    // what server certificates point back to through keyid:always.
    for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                              std::pair{NID_key_usage, "critical,keyCertSign,cRLSign"},
                              std::pair{NID_subject_key_identifier, "hash"}})
        if (auto e = addExt(c, c, nid, value)) return e;
    if (X509_sign(c, ca.key.get(), EVP_sha256()) <= 0) return sslError("CA signature");
    // The key first: a certificate without its key would be unusable.
    if (auto e = writeFile(dir + "/ca-key.pem", keyPem(ca.key.get()), 0600)) return e;
    if (auto e = writeFile(dir + "/ca.pem", certPem(c), 0644)) return e;
    return ca;
}

// There are four cases. Neither file means a new CA, one file means an error, and both files are
// loaded and must form a matching pair.
Result<CA> loadOrCreateCA(const std::string& dir) {
    bool haveCert = fs::exists(dir + "/ca.pem"), haveKey = fs::exists(dir + "/ca-key.pem");
    if (!haveCert && !haveKey) return createCA(dir);
    if (haveCert != haveKey)
        return Error(dir + ": " + (haveCert ? "ca-key.pem" : "ca.pem") +
                     " is missing while its partner exists; move both away to start afresh");
    CA ca;
    auto cert = loadCert(dir + "/ca.pem");
    if (!cert) return cert.error();
    auto key = loadKey(dir + "/ca-key.pem");
    if (!key) return key.error();
    if (X509_check_private_key(cert->get(), key->get()) != 1)
        return Error(dir + ": ca.pem and ca-key.pem do not belong together");
    ca.cert = *cert;
    ca.key = *key;
    return ca;
}

Result<std::pair<std::shared_ptr<X509>, std::shared_ptr<EVP_PKEY>>> issueServer(
    const std::string& dir, const CA& ca) {
    auto key = ownKey(EVP_EC_gen("P-256"));
    if (!key) return sslError("server key generation");
    // Valid for 397 days.
    auto cert = newCert("localhost", key.get(), ca.cert.get(), 397);
    std::string san;
    for (const auto& n : ServerNames()) {
        if (!san.empty()) san += ",";
        bool ip = n.find_first_not_of("0123456789.:") == std::string::npos;
        san += (ip ? "IP:" : "DNS:") + n;
    }
    X509* c = cert.get();
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, san.c_str()},
                              std::pair{NID_basic_constraints, "critical,CA:FALSE"},
                              std::pair{NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                              std::pair{NID_ext_key_usage, "serverAuth"},
                              std::pair{NID_authority_key_identifier, "keyid:always"}})
        if (auto e = addExt(c, ca.cert.get(), nid, value)) return e;
    if (X509_sign(c, ca.key.get(), EVP_sha256()) <= 0) return sslError("server signature");
    if (auto e = writeFile(dir + "/server-key.pem", keyPem(key.get()), 0600)) return e;
    if (auto e = writeFile(dir + "/server.pem", certPem(c), 0644)) return e;
    return std::pair{cert, key};
}

// A server certificate is kept while the CA signed it and it has a month to run.
bool serverUsable(X509* cert, EVP_PKEY* key, const CA& ca) {
    if (X509_check_private_key(cert, key) != 1) return false;
    // Checking against the current CA's key means a server certificate from a replaced CA is
    // reissued.
    if (X509_verify(cert, ca.key.get()) != 1) return false;
    // The certificate must remain valid for more than 30 days from now. A fresh 397-day
    // certificate is therefore reused for about 367 days.
    std::time_t soon = std::time(nullptr) + 30 * kDay;
    return X509_cmp_time(X509_get0_notAfter(cert), &soon) > 0;
}

// Holds an exclusive lock on <dir>/.init.lock while material is created, so
// that two commands started together agree on one set.
class InitLock {
public:
    explicit InitLock(const std::string& dir) {
        // If the lock file cannot be opened, creation goes ahead without the lock. flock blocks
        // until any other holder closes its descriptor.
        fd_ = ::open((dir + "/.init.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~InitLock() {
        // Closing the descriptor releases the lock.
        if (fd_ >= 0) ::close(fd_);
    }

private:
    int fd_ = -1;
};

}  // namespace

const std::vector<std::string>& ServerNames() {
    // Built once: 3 fixed names plus 3 hosts times 5 suffixes, 18 in all, for example
    // "api.localhost" and "matchmaking-stg.localhost".
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out = {"localhost", "127.0.0.1", "::1"};
        for (const char* host : {"api", "id", "matchmaking"})
            for (const char* suffix : {"", "-dev", "-stg", "-staging", "-int"})
                out.push_back(std::string(host) + suffix + ".localhost");
        return out;
    }();
    return names;
}

Result<Material> LoadOrCreate(const std::string& dir) {
    // Held for the whole call, so a second caller waits and then finds the files the first one
    // wrote.
    InitLock lock(dir);
    auto ca = loadOrCreateCA(dir);
    if (!ca) return ca.error();

    Material m;
    m.caFile = dir + "/ca.pem";
    // Both server files are needed. If only one is present, the pair is reissued and the present
    // file is overwritten.
    bool haveServer = fs::exists(dir + "/server.pem") && fs::exists(dir + "/server-key.pem");
    if (haveServer) {
        auto cert = loadCert(dir + "/server.pem");
        // Unreadable or malformed server files are reported as errors, not replaced.
        if (!cert) return cert.error();
        auto key = loadKey(dir + "/server-key.pem");
        if (!key) return key.error();
        if (serverUsable(cert->get(), key->get(), *ca)) {
            m.serverCert = *cert;
            m.serverKey = *key;
        }
    }
    // Reached when the files are absent or when serverUsable rejected them.
    if (!m.serverCert) {
        auto issued = issueServer(dir, *ca);
        if (!issued) return issued.error();
        m.serverCert = issued->first;
        m.serverKey = issued->second;
    }

    const std::string signing = dir + "/signing-key.pem";
    if (fs::exists(signing)) {
        auto key = loadKey(signing);
        if (!key) return key.error();
        // Only RSA keys are accepted here.
        if (EVP_PKEY_get_base_id(key->get()) != EVP_PKEY_RSA)
            return Error(signing + ": not an RSA key");
        m.signingKey = *key;
    } else {
        m.signingKey = ownKey(EVP_RSA_gen(2048));
        if (!m.signingKey) return sslError("signing key generation");
        if (auto e = writeFile(signing, keyPem(m.signingKey.get()), 0600)) return e;
    }
    return m;
}

}  // namespace tavrik::sandbox::tls
