// The end-to-end tests' own client of Credential Manager, the counterpart of
// secret-tool on Linux: it seeds, reads and clears the password tavrik.exe
// keeps there when the tests drive it under Wine.
//
//   tavrik-test-credentials store SERVICE ACCOUNT    secret on standard input
//   tavrik-test-credentials lookup SERVICE ACCOUNT   prints the secret as stored
//   tavrik-test-credentials clear SERVICE ACCOUNT
//
// It talks to the credential API itself rather than through the tool's
// adapter, so that the tests pin the layout any Windows program sees: a
// generic credential named after the service, the account as its user name
// and the secret's UTF-8 bytes as its blob.  A credential of the service held
// for another account counts as absent, as it does for the tool.
// Exit status: 0 done; 1 lookup found nothing; 2 usage or system error.

#include <fcntl.h>
#include <io.h>
#include <windows.h>
// windows.h first: these rely on its types.
#include <shellapi.h>
#include <wincred.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

int fail(const char* what, DWORD code) {
    std::fprintf(stderr, "%s: system error %lu\n", what, static_cast<unsigned long>(code));
    return 2;
}

struct CredentialDeleter {
    void operator()(CREDENTIALW* c) const { CredFree(c); }
};
using Credential = std::unique_ptr<CREDENTIALW, CredentialDeleter>;

// The service's credential when it is held for `account`; empty when there is
// none.  Sets `code` when the store could not be read.
Credential find(const std::wstring& service, const std::wstring& account, DWORD& code) {
    CREDENTIALW* raw = nullptr;
    code = 0;
    if (!CredReadW(service.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
        if (GetLastError() != ERROR_NOT_FOUND) code = GetLastError();
        return nullptr;
    }
    Credential cred(raw);
    if (cred->UserName == nullptr || account != cred->UserName) return nullptr;
    return cred;
}

int store(const std::wstring& service, std::wstring account) {
    std::string secret;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;) secret.append(buf, n);
    std::wstring target = service;
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target.data();
    cred.UserName = account.data();
    cred.CredentialBlob = reinterpret_cast<BYTE*>(secret.data());
    cred.CredentialBlobSize = static_cast<DWORD>(secret.size());
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    if (!CredWriteW(&cred, 0)) return fail("store", GetLastError());
    return 0;
}

int lookup(const std::wstring& service, const std::wstring& account) {
    DWORD code;
    Credential cred = find(service, account, code);
    if (code != 0) return fail("lookup", code);
    if (!cred) return 1;
    std::fwrite(cred->CredentialBlob, 1, cred->CredentialBlobSize, stdout);
    return 0;
}

int clear(const std::wstring& service, const std::wstring& account) {
    DWORD code;
    Credential cred = find(service, account, code);
    if (code != 0) return fail("clear", code);
    if (cred && !CredDeleteW(service.c_str(), CRED_TYPE_GENERIC, 0) &&
        GetLastError() != ERROR_NOT_FOUND)
        return fail("clear", GetLastError());
    return 0;
}

}  // namespace

int main() {
    // The secret goes through unchanged: no line-end translation.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    int argc = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::wstring> args(wargv, wargv + argc);
    LocalFree(wargv);
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: tavrik-test-credentials store|lookup|clear SERVICE ACCOUNT\n");
        return 2;
    }
    const std::wstring& verb = args[1];
    if (verb == L"store") return store(args[2], args[3]);
    if (verb == L"lookup") return lookup(args[2], args[3]);
    if (verb == L"clear") return clear(args[2], args[3]);
    std::fprintf(stderr, "unknown verb %ls\n", verb.c_str());
    return 2;
}
