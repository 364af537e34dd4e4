/*
 * Implements Environment over the live process: variables come from getenv, and the home directory
 * from the user database entry for the real user id.
 */
#include "cli-common/platform/environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tavrik::platform {

namespace {

class SystemEnvironment : public Environment {
public:
    std::optional<std::string> Get(const std::string& name) const override {
        const char* v = std::getenv(name.c_str());
        if (v == nullptr) return std::nullopt;
        return std::string(v);
    }
    std::string AccountHome() const override {
        // A fixed 16 KiB buffer; an entry needing more, a lookup error or no entry at all gives an
        // empty string.
        std::vector<char> buf(16384);
        struct passwd pw {};
        struct passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
            found->pw_dir != nullptr)
            return found->pw_dir;
        return {};
    }
};

}  // namespace

std::shared_ptr<const Environment> NewSystemEnvironment() {
    return std::make_shared<SystemEnvironment>();
}

}  // namespace tavrik::platform
