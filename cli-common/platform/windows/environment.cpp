#include "cli-common/platform/environment.h"

#include <windows.h>

#include "cli-common/platform/windows/wide.h"

namespace tavrik::platform {

namespace {

// The variables are read through the wide API: the C runtime's narrow copy
// holds them in the ANSI code page, which loses what it cannot show.
class SystemEnvironment : public Environment {
public:
    std::optional<std::string> Get(const std::string& name) const override {
        return variable(windows::Widen(name));
    }
    // The profile folder stands for the home directory.
    std::string AccountHome() const override {
        return variable(L"USERPROFILE").value_or(std::string());
    }

private:
    static std::optional<std::string> variable(const std::wstring& name) {
        std::wstring value(256, L'\0');
        for (;;) {
            SetLastError(ERROR_SUCCESS);
            DWORD n = GetEnvironmentVariableW(name.c_str(), value.data(),
                                              static_cast<DWORD>(value.size()));
            if (n == 0) {
                if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
                return std::string();
            }
            if (n < value.size()) {
                value.resize(n);
                return windows::Narrow(value);
            }
            value.resize(n);
        }
    }
};

}  // namespace

std::shared_ptr<const Environment> NewSystemEnvironment() {
    return std::make_shared<SystemEnvironment>();
}

}  // namespace tavrik::platform
