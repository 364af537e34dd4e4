/*
 * Verifies a server certificate against the system roots plus extra roots read from PEM. Parse
 * loads the PEM blocks into an in-memory store that ExtraRoots owns and closes in its destructor.
 * Verify builds a chain from the server's own store and those roots, then runs the system SSL
 * policy with unknown-root errors ignored. It accepts the chain only if the system trusts its root
 * or that root is a self-signed certificate from the extra store. For an IP-literal host, the
 * certificate's IP alternative names are checked here rather than by the policy.
 */
#include "cli-common/platform/windows/tls_roots.h"

#include <ws2tcpip.h>

#include <optional>

#include "cli-common/fs/read_file.h"
#include "cli-common/platform/windows/wide.h"

namespace tavrik::platform::windows {

namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

// Lets unique_ptr free the chain context on every return path of Verify.
struct ChainDeleter {
    void operator()(PCCERT_CHAIN_CONTEXT chain) const { CertFreeCertificateChain(chain); }
};

// The server's intermediates and the added roots, for the chain builder to
// pick from.
HCERTSTORE candidates(PCCERT_CONTEXT server, HCERTSTORE extra) {
    // A collection store holds no certificates of its own; it only references the stores added to
    // it.
    HCERTSTORE all = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
    if (all == nullptr) return nullptr;
    // When present, the server context's store holds the intermediates the server sent.
    if (server->hCertStore) CertAddStoreToCollection(all, server->hCertStore, 0, 0);
    CertAddStoreToCollection(all, extra, 0, 0);
    return all;
}

// The address `host` is written as (IPv4 or IPv6 literal), or nothing.
std::optional<std::string> ipAddress(const std::wstring& host) {
    std::wstring bare = host;
    // Brackets are stripped only when both are there with something between them, so "[::1]"
    // becomes "::1".
    if (bare.size() > 2 && bare.front() == L'[' && bare.back() == L']')
        bare = bare.substr(1, bare.size() - 2);
    unsigned char buf[16];
    // The result is the raw address bytes, 4 for IPv4 and 16 for IPv6, the form in which the
    // certificate stores IP alternative names.
    if (InetPtonW(AF_INET, bare.c_str(), buf) == 1) return std::string(buf, buf + 4);
    if (InetPtonW(AF_INET6, bare.c_str(), buf) == 1) return std::string(buf, buf + 16);
    return std::nullopt;
}

// Whether the certificate names the address among its alternative names.
// Checked here because not every system's policy matches addresses.
bool namesAddress(PCCERT_CONTEXT cert, const std::string& address) {
    PCERT_EXTENSION ext = CertFindExtension(szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension,
                                            cert->pCertInfo->rgExtension);
    if (ext == nullptr) return false;
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    // CRYPT_DECODE_ALLOC_FLAG makes the call allocate `names` itself, which is why it is freed
    // with LocalFree below.
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData,
                             ext->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size))
        return false;
    bool found = false;
    for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
        const CERT_ALT_NAME_ENTRY& e = names->rgAltEntry[i];
        if (e.dwAltNameChoice != CERT_ALT_NAME_IP_ADDRESS) continue;
        // The bytes are compared exactly, so a 4-byte IPv4 address never matches a 16-byte IPv6
        // entry.
        found = std::string(reinterpret_cast<const char*>(e.IPAddress.pbData),
                            e.IPAddress.cbData) == address;
    }
    LocalFree(names);
    return found;
}

}  // namespace

bool IsAddress(const std::wstring& host) {
    return ipAddress(host).has_value();
}

Result<std::shared_ptr<const ExtraRoots>> ExtraRoots::Load(const std::string& path) {
    auto text = fs::ReadFile(path);
    // A read failure reports only the path, not the system's reason.
    if (!text) return Error("error setting certificate file: " + path);
    return Parse(*text);
}

Result<std::shared_ptr<const ExtraRoots>> ExtraRoots::Parse(const std::string& pem) {
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (store == nullptr) return Error("certificate store: " + SystemMessage(GetLastError()));
    // The store is wrapped at once, so the destructor closes it even when no block parses.
    std::shared_ptr<const ExtraRoots> roots(new ExtraRoots(store));
    for (std::size_t at = pem.find(kBegin); at != std::string::npos;
         at = pem.find(kBegin, at + 1)) {
        const std::size_t end = pem.find(kEnd, at);
        if (end == std::string::npos) break;
        const std::string block = pem.substr(at, end + kEnd.size() - at);
        // The first call passes a null buffer and only learns the decoded size. The second call
        // decodes into a buffer of that size.
        DWORD size = 0;
        if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                                  CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
            continue;
        std::string der(size, '\0');
        if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                                  CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()),
                                  &size, nullptr, nullptr))
            continue;
        // A block the system cannot read adds nothing, as elsewhere.
        CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                         reinterpret_cast<const BYTE*>(der.data()), size,
                                         CERT_STORE_ADD_ALWAYS, nullptr);
    }
    return roots;
}

ExtraRoots::~ExtraRoots() {
    CertCloseStore(store_, 0);
}

Error ExtraRoots::Verify(PCCERT_CONTEXT server, const std::wstring& host) const {
    HCERTSTORE all = candidates(server, store_);
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    PCCERT_CHAIN_CONTEXT raw = nullptr;
    const BOOL built =
        CertGetCertificateChain(nullptr, server, nullptr, all, &para, 0, nullptr, &raw);
    // The error is captured before the collection store is closed, so it still belongs to the
    // chain build.
    const DWORD buildError = GetLastError();
    if (all) CertCloseStore(all, 0);
    if (!built) return Error(SystemMessage(buildError));
    std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainDeleter> chain(raw);

    // Everything the system checks for a server (name, dates, usage,
    // revocation as far as it is known) except who the root is.
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = 0x00000100;  // SECURITY_FLAG_IGNORE_UNKNOWN_CA
    // For an IP literal, namesAddress checks the address first. The policy is then told to ignore
    // the name mismatch it would otherwise report for an address.
    if (auto address = ipAddress(host)) {
        if (!namesAddress(server, *address))
            return Error(SystemMessage(static_cast<DWORD>(CERT_E_CN_NO_MATCH)));
        ssl.fdwChecks |= 0x00001000;  // SECURITY_FLAG_IGNORE_CERT_CN_INVALID
    }
    ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    // A successful call does not mean the chain passed; the outcome of the checks is in
    // status.dwError.
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status))
        return Error(SystemMessage(GetLastError()));
    if (status.dwError != 0) return Error(SystemMessage(status.dwError));

    // The root must then be the system's or one of ours.
    const DWORD trust = chain->TrustStatus.dwErrorStatus;
    // With neither the untrusted-root nor the partial-chain flag set, the system trusted the root
    // itself and the extra roots are not consulted.
    if ((trust & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) == 0) return {};
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    // The last element of the first simple chain is the top the builder reached, the candidate
    // root.
    PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
    const bool selfSigned = (simple->rgpElement[simple->cElement - 1]->TrustStatus.dwInfoStatus &
                             CERT_TRUST_IS_SELF_SIGNED) != 0;
    PCCERT_CONTEXT found =
        CertFindCertificateInStore(store_, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr);
    if (found) CertFreeCertificateContext(found);
    // Accepts only a top that is in the extra store, is self-signed and was reached by a complete
    // chain. An extra certificate at the top of a partial chain is rejected.
    if (found && selfSigned && (trust & CERT_TRUST_IS_PARTIAL_CHAIN) == 0) return {};
    return Error(SystemMessage(static_cast<DWORD>(CERT_E_UNTRUSTEDROOT)));
}

}  // namespace tavrik::platform::windows
