#pragma once
// Errors are values: an Error is either "no error" (default constructed) or a
// message, optionally wrapping a cause.  Wrapping produces "context: cause".
// Process-wide error values are Error objects created once; Is() compares by
// identity along the wrap chain, so callers can test for them.
//
// An error may end in a detail that is written out only when the error is
// printed (a service's long reply, re-indented): printing it then takes no
// more memory than the reply itself, whatever the size of the text.

#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tavrik {

// The streamed end of an error's text.
class ErrorDetail {
public:
    virtual ~ErrorDetail() = default;
    virtual void Write(std::ostream& out) const = 0;
};

class Error {
public:
    Error() = default;  // no error
    explicit Error(std::string message)
        : rep_(std::make_shared<Rep>(Rep{std::move(message), nullptr, nullptr, {}})) {}
    // The text is `message` followed by what `detail` writes.
    Error(std::string message, std::shared_ptr<const ErrorDetail> detail)
        : rep_(std::make_shared<Rep>(Rep{std::move(message), nullptr, std::move(detail), {}})) {}

    // "context: cause"; wrapping no error yields no error.
    static Error Wrap(std::string_view context, const Error& cause) {
        if (!cause) return {};
        Error e;
        e.rep_ = std::make_shared<Rep>(Rep{
            std::string(context) + ": " + cause.rep_->head, cause.rep_, cause.rep_->detail, {}});
        return e;
    }

    explicit operator bool() const { return rep_ != nullptr; }
    // The whole text, detail included (built once, on first use).
    const std::string& message() const {
        static const std::string empty;
        if (!rep_) return empty;
        if (!rep_->detail) return rep_->head;
        if (!rep_->whole) rep_->whole = head() + detailText();
        return *rep_->whole;
    }
    // Writes the whole text to `out`, streaming the detail.
    void Print(std::ostream& out) const;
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
        std::string head;
        std::shared_ptr<const Rep> cause;
        std::shared_ptr<const ErrorDetail> detail;
        mutable std::optional<std::string> whole;
    };
    const std::string& head() const { return rep_->head; }
    std::string detailText() const;
    std::shared_ptr<const Rep> rep_;
};

inline void Error::Print(std::ostream& out) const {
    if (!rep_) return;
    out << rep_->head;
    if (rep_->detail) rep_->detail->Write(out);
}

inline std::string Error::detailText() const {
    std::ostringstream text;
    rep_->detail->Write(text);
    return std::move(text).str();
}

inline Error wrap(std::string_view context, const Error& cause) {
    return Error::Wrap(context, cause);
}

// A value or an error.
template <class T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}      // NOLINT(implicit)
    Result(Error error) : v_(std::move(error)) {}  // NOLINT(implicit)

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
