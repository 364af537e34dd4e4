#pragma once
// What the Windows file functions share: UTF-8 paths turned into the wide
// form every call takes, the system's own words for an error, and a
// security descriptor that lets only the current user in.

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "cli-common/utils/error.h"

namespace tavrik::fs::win {

// UTF-16 from UTF-8 and back; invalid sequences become U+FFFD.
std::wstring Widen(std::string_view text);
std::string Narrow(std::wstring_view text);

// The system's message for `code` (FormatMessageW), without the trailing
// full stop and line break, so that it reads as the cause in "op path: cause".
std::string SystemMessage(DWORD code);

// "op path: <system message>", the message the cause.
Error SysError(std::string_view op, const std::string& path, DWORD code);

// Attributes for a new file that grant the current user alone full access
// (a protected DACL, so nothing is inherited from the folder).  Owns the
// descriptor it points to.
class OwnerOnly {
public:
    static Result<OwnerOnly> Make();
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

private:
    std::shared_ptr<void> descriptor_;
    SECURITY_ATTRIBUTES attributes_{};
};

// Closes a handle when it goes out of scope.
class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            h_ = other.release();
        }
        return *this;
    }
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }
    // Closes now; false (GetLastError) when closing failed.
    bool reset();

private:
    HANDLE h_;
};

// The path the system resolves an open file to (links followed), in the
// ordinary drive-letter form; "" when it gives none.
std::string FinalPath(HANDLE file);

}  // namespace tavrik::fs::win
