#pragma once
// Errors are values: an Error is either "no error" (default constructed) or a
// message, optionally wrapping a cause.  Wrapping produces "context: cause".
// Process-wide error values are Error objects created once; Is() compares by
// identity along the wrap chain, so callers can test for them.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tavrik {

class [[nodiscard]] Error {
public:
    Error() = default;  // no error
    explicit Error(std::string message)
        : rep_(std::make_shared<Rep>(Rep{std::move(message), nullptr})) {}

    // "context: cause"; wrapping no error yields no error.
    static Error Wrap(std::string_view context, const Error& cause) {
        if (!cause) return {};
        Error e;
        e.rep_ = std::make_shared<Rep>(
            Rep{std::string(context) + ": " + cause.message(), cause.rep_});
        return e;
    }

    explicit operator bool() const { return rep_ != nullptr; }
    const std::string& message() const {
        static const std::string empty;
        return rep_ ? rep_->message : empty;
    }
    // True when this error is `target` or wraps it (directly or indirectly).
    bool Is(const Error& target) const {
        for (auto r = rep_; r; r = r->cause)
            if (r == target.rep_) return true;
        return false;
    }
    // The wrapped cause, or no error.
    Error Unwrap() const {
        Error e;
        if (rep_) e.rep_ = rep_->cause;
        return e;
    }

private:
    struct Rep {
        std::string message;
        std::shared_ptr<const Rep> cause;
    };
    std::shared_ptr<const Rep> rep_;
};

inline Error wrap(std::string_view context, const Error& cause) {
    return Error::Wrap(context, cause);
}

// A value or an error.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::move(value)) {}                 // NOLINT(implicit)
    Result(Error error) : v_(std::move(error)) {}             // NOLINT(implicit)

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    Error error() const { return ok() ? Error() : std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

}  // namespace tavrik
