/*
 * Binds the libcurl entry points once per process with dlopen and dlsym, runs libcurl's global
 * initialisation and probes for the OpenSSL read-ahead switches. The work runs under
 * std::call_once. The function table, the switches and any failure text live in function statics,
 * so every later call hands out pointers into the same storage or repeats the same error. When
 * symbols are missing, only the first missing name is recorded, and initialisation runs only when
 * every symbol was found.
 */
#include "cli-common/platform/curl_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <type_traits>

#include "cli-common/platform/curl_read_ahead.h"

namespace tavrik::platform::curl {

namespace {

#ifdef __APPLE__
constexpr const char* kCurlLibrary = "libcurl.4.dylib";
#else
constexpr const char* kCurlLibrary = "libcurl.so.4";
#endif

}  // namespace

Result<LoadedCurl> loadCurl() {
    static std::once_flag once;
    static CurlApi api{};
    static TlsReading tls;
    static std::string failure;
    std::call_once(once, [] {
        void* lib = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* why = dlerror();
            failure = std::string("cannot load ") + kCurlLibrary + ": " + (why ? why : "unknown");
            return;
        }
        // Binding goes on after a miss so the whole table is filled. Any miss leaves failure set,
        // so global_init is never called through a null pointer.
        auto bind = [&](auto& fn, const char* name) {
            void* sym = dlsym(lib, name);
            if (!sym && failure.empty())
                failure = std::string("cannot load ") + kCurlLibrary + ": missing " + name;
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(sym);
        };
        bind(api.global_init, "curl_global_init");
        bind(api.easy_init, "curl_easy_init");
        bind(api.easy_setopt, "curl_easy_setopt");
        bind(api.easy_perform, "curl_easy_perform");
        bind(api.easy_getinfo, "curl_easy_getinfo");
        bind(api.easy_cleanup, "curl_easy_cleanup");
        bind(api.easy_strerror, "curl_easy_strerror");
        bind(api.slist_append, "curl_slist_append");
        bind(api.slist_free_all, "curl_slist_free_all");
        bind(api.share_init, "curl_share_init");
        bind(api.share_setopt, "curl_share_setopt");
        bind(api.share_cleanup, "curl_share_cleanup");
        bind(api.version_info, "curl_version_info");
        // The library stays loaded for the rest of the process: handles and
        // the cookie engine may live until exit.
        if (failure.empty() && api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            failure = "cannot initialise libcurl";
        // The switches are looked for only after a successful initialisation; on any failure tls
        // stays empty.
        if (failure.empty()) tls = findTlsReading(api);
    });
    if (!failure.empty()) return Error(failure);
    // A TlsReading without setReadAhead is the empty one findTlsReading returns, so callers get
    // null and never read ahead.
    return LoadedCurl{&api, tls.setReadAhead != nullptr ? &tls : nullptr};
}

}  // namespace tavrik::platform::curl
