/*
 * Loads the listener module at most once per process with dlopen, looks up its four C entry
 * points, and wraps each started server in a Listener. StartListener calls module(). If loading or
 * symbol lookup failed, it returns a FailedListener whose Wait gives back the recorded message, so
 * callers only see errors through Wait. Otherwise a ModuleListener calls start in its constructor
 * and passes each request through the static trampoline to the stored handler. On destruction it
 * shuts down, at most once, and frees the handle. Every listener refers to the same Module, which
 * is never unloaded.
 */
#include "cli-common/platform/listener.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <string>
#include <vector>

#include "cli-common/platform/listener_abi.h"

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace tavrik::platform {

namespace {

constexpr const char* kModuleName = "libtavrik-listener.so";

// Uses /proc/self/exe, or _NSGetExecutablePath resolved by realpath on macOS, and gives "." when
// the path cannot be read or has no slash; e.g. "/usr/bin/tavrik" gives "/usr/bin".
std::string executableDir() {
    std::string exe;
#ifdef __APPLE__
    char buf[PATH_MAX];
    uint32_t size = sizeof buf;
    if (_NSGetExecutablePath(buf, &size) == 0) {
        char real[PATH_MAX];
        exe = realpath(buf, real) != nullptr ? real : buf;
    }
#else
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) exe.assign(buf, static_cast<size_t>(n));
#endif
    auto slash = exe.rfind('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

struct Module {
    tavrik_listener_start_fn start = nullptr;
    tavrik_listener_wait_fn wait = nullptr;
    tavrik_listener_shutdown_fn shutdown = nullptr;
    tavrik_listener_free_fn free = nullptr;
    std::string error;
};

// Loaded once and kept for the rest of the process.
const Module& module() {
    // A function-local static is initialised once even when threads race to the first call, so the
    // module is opened a single time.
    static Module m = [] {
        Module mod;
        const std::string dir = executableDir();
        const std::vector<std::string> candidates = {dir + "/" + kModuleName,
                                                     dir + "/../lib/tavrik/" + kModuleName};
        void* handle = nullptr;
        std::string errors;
        for (const auto& path : candidates) {
            // RTLD_NOW resolves every symbol at load time, so a broken module fails here rather
            // than mid-request; RTLD_LOCAL keeps its symbols out of the global namespace.
            handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle != nullptr) break;
            const char* why = dlerror();
            if (!errors.empty()) errors += "; ";
            // dlerror can return null, so the path stands in; each candidate's reason is joined
            // with "; " into the final message.
            errors += why != nullptr ? why : path;
        }
        if (handle == nullptr) {
            mod.error = "cannot load the listener module: " + errors;
            return mod;
        }
        // The handle is never closed, so these pointers stay valid for the life of the process.
        mod.start =
            reinterpret_cast<tavrik_listener_start_fn>(dlsym(handle, "tavrik_listener_start"));
        mod.wait = reinterpret_cast<tavrik_listener_wait_fn>(dlsym(handle, "tavrik_listener_wait"));
        mod.shutdown = reinterpret_cast<tavrik_listener_shutdown_fn>(
            dlsym(handle, "tavrik_listener_shutdown"));
        mod.free = reinterpret_cast<tavrik_listener_free_fn>(dlsym(handle, "tavrik_listener_free"));
        if (!mod.start || !mod.wait || !mod.shutdown || !mod.free)
            mod.error = "the listener module lacks its entry points";
        return mod;
    }();
    return m;
}

// A listener that never started: Wait reports why at once.
class FailedListener : public Listener {
public:
    explicit FailedListener(std::string why) : why_(std::move(why)) {}
    Error Wait() override { return Error(why_); }
    void Shutdown() override {}

private:
    std::string why_;
};

class ModuleListener : public Listener {
public:
    ModuleListener(const Module& m, const std::string& host, int port, const std::string& route,
                   ListenerHandler handler)
        : m_(m), handler_(std::move(handler)) {
        // this is the user pointer handed back to trampoline, so the object must stay at this
        // address, which the heap allocation in StartListener gives it.
        handle_ = m_.start(host.c_str(), port, route.c_str(), &ModuleListener::trampoline, this);
    }
    // Shutdown runs first so that serving has ended before free releases the module's listener.
    ~ModuleListener() override {
        Shutdown();
        m_.free(handle_);
    }
    Error Wait() override {
        char why[512] = {0};
        if (m_.wait(handle_, why, sizeof why) == 0) return {};
        return Error(why);
    }
    void Shutdown() override {
        // call_once means an explicit Shutdown followed by the destructor reaches the module's
        // shutdown only once.
        std::call_once(shutdownOnce_, [this] { m_.shutdown(handle_); });
    }

private:
    static void trampoline(void* user, const char* query, tavrik_listener_response* out) {
        // The module copies the answer before this thread runs the handler
        // again, so one slot per thread keeps the strings alive long enough.
        thread_local ListenerResponse answer;
        answer = static_cast<ModuleListener*>(user)->handler_(query != nullptr ? query : "");
        out->status = answer.status;
        // Empty strings become null, which the module reads as no Location header and no body.
        out->location = answer.location.empty() ? nullptr : answer.location.c_str();
        out->content_type = answer.contentType.empty() ? nullptr : answer.contentType.c_str();
        out->body = answer.body.empty() ? nullptr : answer.body.c_str();
    }

    const Module& m_;
    ListenerHandler handler_;
    void* handle_ = nullptr;
    std::once_flag shutdownOnce_;
};

}  // namespace

std::unique_ptr<Listener> StartListener(const std::string& host, int port, const std::string& route,
                                        ListenerHandler handler) {
    const Module& m = module();
    if (!m.error.empty()) return std::make_unique<FailedListener>(m.error);
    return std::make_unique<ModuleListener>(m, host, port, route, std::move(handler));
}

}  // namespace tavrik::platform
