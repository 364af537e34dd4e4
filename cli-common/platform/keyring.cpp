/*
 * Stores, reads and deletes secrets keyed by service and account in the platform's credential
 * store, chosen at compile time. On Linux that is the Secret Service, reached through libsecret
 * loaded at run time; on macOS it is Keychain generic-password items; anywhere else, every call
 * fails. NewSystemKeyring is the only entry point, and its time-out is used only on Linux, where
 * each call runs under a Deadline that cancels the blocking libsecret call. Get trims surrounding
 * whitespace on both real stores, and a missing item makes Get and Delete return
 * ErrSecretNotFound.
 */
#include "cli-common/platform/keyring.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#if defined(__linux__)
#include <dlfcn.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#elif defined(__APPLE__)
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>
#endif

namespace tavrik::platform {

// Returned by Get and Delete on both Linux and macOS when no item matches the service and account.
const Error ErrSecretNotFound("secret not found in keyring");

namespace {

// Marked maybe_unused because the build for other platforms never calls it. For example, "  abc\n"
// becomes "abc", and an all-whitespace string becomes "".
[[maybe_unused]] std::string trimSpace(const std::string& s) {
    const char* ws = " \t\n\r\v\f";
    auto first = s.find_first_not_of(ws);
    if (first == std::string::npos) return "";
    auto last = s.find_last_not_of(ws);
    return s.substr(first, last - first + 1);
}

#if defined(__linux__)

// libsecret and its GLib stack cost every run a few milliseconds to load, and
// only the legacy password sign-in needs them.
struct SecretLib {
    // Each pointer takes its type from the header's declaration, so calls through it are checked
    // against the real prototype even though the symbol is resolved with dlsym.
    decltype(&secret_password_store_sync) store = nullptr;
    decltype(&secret_password_lookup_sync) lookup = nullptr;
    decltype(&secret_password_clear_sync) clear = nullptr;
    decltype(&secret_password_free) freePassword = nullptr;
    decltype(&g_cancellable_new) cancellableNew = nullptr;
    decltype(&g_cancellable_cancel) cancel = nullptr;
    decltype(&g_object_unref) unref = nullptr;
    decltype(&g_error_free) errorFree = nullptr;
    // Empty only when the library loaded and every symbol resolved; otherwise it holds the first
    // problem found.
    std::string error;
};

const SecretLib& secretLib() {
    // A function-local static is initialised once, even with concurrent callers. A failed load is
    // cached too, so later calls get the same error without trying again.
    static SecretLib lib = [] {
        SecretLib l;
        // RTLD_NOW resolves all the library's symbols at load time, and RTLD_LOCAL keeps them out
        // of symbol resolution for later loads. The handle is never closed, so the pointers stay
        // valid for the life of the process.
        void* h = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) {
            const char* why = dlerror();
            l.error = std::string("cannot load libsecret: ") + (why ? why : "unknown error");
            return l;
        }
        auto sym = [&](auto& fn, const char* name) {
            // Records only the first missing name; later misses leave l.error unchanged.
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(h, name));
            if (fn == nullptr && l.error.empty()) l.error = std::string("libsecret lacks ") + name;
        };
        sym(l.store, "secret_password_store_sync");
        sym(l.lookup, "secret_password_lookup_sync");
        sym(l.clear, "secret_password_clear_sync");
        sym(l.freePassword, "secret_password_free");
        sym(l.cancellableNew, "g_cancellable_new");
        sym(l.cancel, "g_cancellable_cancel");
        sym(l.unref, "g_object_unref");
        sym(l.errorFree, "g_error_free");
        return l;
    }();
    return lib;
}

// Items carry the attributes "service" and "username", so that other tools
// (secret-tool lookup service ... username ...) find them; the schema name is
// not matched, so items created by such tools are found too.
const SecretSchema kSchema = {"org.freedesktop.Secret.Generic",
                              SECRET_SCHEMA_DONT_MATCH_NAME,
                              {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

// Without a session bus GLib would try to launch one through X11, which
// fails slowly or not at all on a headless machine.
bool sessionBusAvailable() {
    // A non-empty address variable is enough. Otherwise it checks for a socket named bus in the
    // runtime directory, for example /run/user/1000/bus.
    const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (addr != nullptr && *addr != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    struct stat st {};
    return stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Cancels a GLib operation when it takes longer than the time-out.
class Deadline {
public:
    // The timer thread is started in the constructor body, after every member has been built,
    // because mu_ and cv_ are declared after timer_ and would not yet exist if the thread were
    // started in the initializer list.
    Deadline(const SecretLib& lib, std::chrono::milliseconds timeout)
        : lib_(lib), cancellable_(lib.cancellableNew()) {
        timer_ = std::thread([this, timeout] {
            std::unique_lock<std::mutex> lock(mu_);
            // With the predicate, wait_for returns false only if the time runs out while done_ is
            // still false. A notify sent before the wait began, or a spurious wake-up, therefore
            // cannot end the wait early.
            if (!cv_.wait_for(lock, timeout, [this] { return done_; })) {
                expired_ = true;
                lib_.cancel(cancellable_);
            }
        });
    }
    // done_ is set under the lock before notifying, so the timer cannot miss it. The thread is
    // joined before the cancellable is released, so a late cancel never touches a released object.
    ~Deadline() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            done_ = true;
        }
        cv_.notify_all();
        timer_.join();
        lib_.unref(cancellable_);
    }
    GCancellable* cancellable() const { return cancellable_; }
    // Read under the mutex because the timer thread writes expired_.
    bool expired() {
        std::lock_guard<std::mutex> lock(mu_);
        return expired_;
    }

private:
    const SecretLib& lib_;
    GCancellable* cancellable_;
    std::thread timer_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    bool expired_ = false;
};

// Each operation checks ready(), then makes one synchronous libsecret call under a fresh Deadline.
// Attributes are passed as name/value pairs ended by nullptr.
class SecretServiceKeyring : public Keyring {
public:
    explicit SecretServiceKeyring(std::chrono::milliseconds timeout) : timeout_(timeout) {}

    Result<std::string> Get(const std::string& service, const std::string& account) override {
        const SecretLib* lib = nullptr;
        if (Error e = ready(lib)) return e;
        Deadline deadline(*lib, timeout_);
        GError* gerr = nullptr;
        gchar* secret = lib->lookup(&kSchema, deadline.cancellable(), &gerr, "service",
                                    service.c_str(), "username", account.c_str(), nullptr);
        // The error is checked first, because a null secret without an error means no matching
        // item.
        if (gerr != nullptr) return failure(*lib, gerr, deadline);
        if (secret == nullptr) return ErrSecretNotFound;
        // The trimmed copy is taken before the string is released with libsecret's own release
        // function.
        std::string out = trimSpace(secret);
        lib->freePassword(secret);
        return out;
    }

    Error Set(const std::string& service, const std::string& account,
              const std::string& secret) override {
        const SecretLib* lib = nullptr;
        if (Error e = ready(lib)) return e;
        Deadline deadline(*lib, timeout_);
        GError* gerr = nullptr;
        // A human-readable label stored with the item, for example "Password for 'ann' on 'svc'".
        std::string label = "Password for '" + account + "' on '" + service + "'";
        gboolean ok = lib->store(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                 deadline.cancellable(), &gerr, "service", service.c_str(),
                                 "username", account.c_str(), nullptr);
        if (gerr != nullptr) return failure(*lib, gerr, deadline);
        if (!ok) return Error("the Secret Service refused to store the secret");
        return {};
    }

    Error Delete(const std::string& service, const std::string& account) override {
        const SecretLib* lib = nullptr;
        if (Error e = ready(lib)) return e;
        Deadline deadline(*lib, timeout_);
        GError* gerr = nullptr;
        // clear returns false without an error when nothing matched; that case becomes
        // ErrSecretNotFound.
        gboolean removed = lib->clear(&kSchema, deadline.cancellable(), &gerr, "service",
                                      service.c_str(), "username", account.c_str(), nullptr);
        if (gerr != nullptr) return failure(*lib, gerr, deadline);
        if (!removed) return ErrSecretNotFound;
        return {};
    }

private:
    // Sets lib even when it returns an error. An empty Error means ready, which lets callers write
    // if (Error e = ready(lib)).
    static Error ready(const SecretLib*& lib) {
        lib = &secretLib();
        if (!lib->error.empty()) return Error(lib->error);
        if (!sessionBusAvailable())
            return Error(
                "cannot reach the Secret Service: no D-Bus session bus "
                "(DBUS_SESSION_BUS_ADDRESS is not set)");
        return {};
    }

    // The message is copied before gerr is freed. If the deadline fired, the error caused by the
    // cancel is replaced by a time-out message; for example, a 3000 ms time-out yields "did not
    // answer within 3000 ms".
    Error failure(const SecretLib& lib, GError* gerr, Deadline& deadline) const {
        std::string why = gerr->message != nullptr ? gerr->message : "unknown error";
        lib.errorFree(gerr);
        if (deadline.expired())
            return Error("the Secret Service did not answer within " +
                         std::to_string(timeout_.count()) + " ms (is the keyring locked?)");
        return Error("Secret Service: " + why);
    }

    std::chrono::milliseconds timeout_;
};

#elif defined(__APPLE__)

// The caller owns the returned string and must CFRelease it.
CFStringRef cfString(const std::string& s) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                   static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false);
}

// Falls back to "keychain error N". The system's message replaces it only if it fits in the
// 512-byte buffer, because CFStringGetCString fails when the buffer is too small.
std::string statusText(OSStatus status) {
    CFStringRef msg = SecCopyErrorMessageString(status, nullptr);
    std::string out = "keychain error " + std::to_string(status);
    if (msg != nullptr) {
        char buf[512];
        if (CFStringGetCString(msg, buf, sizeof buf, kCFStringEncodingUTF8)) out = buf;
        CFRelease(msg);
    }
    return out;
}

// A query for the generic-password item (service, account).
CFMutableDictionaryRef itemQuery(const std::string& service, const std::string& account) {
    // The CFType callbacks make the dictionary retain its values, which is why svc and acct can be
    // released right after they are added.
    CFMutableDictionaryRef q = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    CFStringRef svc = cfString(service), acct = cfString(account);
    CFDictionarySetValue(q, kSecClass, kSecClassGenericPassword);
    CFDictionarySetValue(q, kSecAttrService, svc);
    CFDictionarySetValue(q, kSecAttrAccount, acct);
    CFRelease(svc);
    CFRelease(acct);
    return q;
}

class KeychainKeyring : public Keyring {
public:
    Result<std::string> Get(const std::string& service, const std::string& account) override {
        CFMutableDictionaryRef q = itemQuery(service, account);
        // Asks for the item's data and at most one match, so a successful call returns a single
        // CFData.
        CFDictionarySetValue(q, kSecReturnData, kCFBooleanTrue);
        CFDictionarySetValue(q, kSecMatchLimit, kSecMatchLimitOne);
        CFTypeRef data = nullptr;
        OSStatus st = SecItemCopyMatching(q, &data);
        CFRelease(q);
        if (st == errSecItemNotFound) return ErrSecretNotFound;
        if (st != errSecSuccess) return Error(statusText(st));
        auto bytes = static_cast<CFDataRef>(data);
        std::string out(reinterpret_cast<const char*>(CFDataGetBytePtr(bytes)),
                        static_cast<size_t>(CFDataGetLength(bytes)));
        CFRelease(data);
        return trimSpace(out);
    }
    // Tries to update an existing item first and adds one only when none matches. On that path the
    // data goes into the query itself, which then describes the new item.
    Error Set(const std::string& service, const std::string& account,
              const std::string& secret) override {
        CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(secret.data()),
                                      static_cast<CFIndex>(secret.size()));
        CFMutableDictionaryRef q = itemQuery(service, account);
        CFMutableDictionaryRef update = CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        CFDictionarySetValue(update, kSecValueData, data);
        OSStatus st = SecItemUpdate(q, update);
        if (st == errSecItemNotFound) {
            CFDictionarySetValue(q, kSecValueData, data);
            st = SecItemAdd(q, nullptr);
        }
        CFRelease(update);
        CFRelease(q);
        CFRelease(data);
        return st == errSecSuccess ? Error() : Error(statusText(st));
    }
    // Any status other than success or not-found is turned into the system's message text.
    Error Delete(const std::string& service, const std::string& account) override {
        CFMutableDictionaryRef q = itemQuery(service, account);
        OSStatus st = SecItemDelete(q);
        CFRelease(q);
        if (st == errSecItemNotFound) return ErrSecretNotFound;
        return st == errSecSuccess ? Error() : Error(statusText(st));
    }
};

#else

class UnsupportedKeyring : public Keyring {
public:
    Result<std::string> Get(const std::string&, const std::string&) override { return why(); }
    Error Set(const std::string&, const std::string&, const std::string&) override { return why(); }
    Error Delete(const std::string&, const std::string&) override { return why(); }

private:
    // Every operation on this store fails with this same error.
    static Error why() { return Error("no credential store on this platform"); }
};

#endif

}  // namespace

// Only the Linux store uses the time-out; the other builds discard it.
std::shared_ptr<Keyring> NewSystemKeyring(std::chrono::milliseconds timeout) {
#if defined(__linux__)
    return std::make_shared<SecretServiceKeyring>(timeout);
#elif defined(__APPLE__)
    (void)timeout;
    return std::make_shared<KeychainKeyring>();
#else
    (void)timeout;
    return std::make_shared<UnsupportedKeyring>();
#endif
}

}  // namespace tavrik::platform
