#pragma once
// The process environment and the account's home directory, as the run
// reads them once at start-up (see settings/settings.h).  Tests hand in a
// map instead of changing the real environment.

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tavrik::platform {

class Environment {
public:
    virtual ~Environment() = default;
    // The variable's value; nothing when it is not set.
    virtual std::optional<std::string> Get(const std::string& name) const = 0;
    // The account's home directory from the system's user database; empty
    // when there is none.
    virtual std::string AccountHome() const = 0;
};

std::shared_ptr<const Environment> NewSystemEnvironment();

// Variables from a map, the account's home given.
class MapEnvironment : public Environment {
public:
    MapEnvironment(std::map<std::string, std::string> vars = {}, std::string accountHome = {})
        : vars_(std::move(vars)), accountHome_(std::move(accountHome)) {}
    std::optional<std::string> Get(const std::string& name) const override {
        auto it = vars_.find(name);
        if (it == vars_.end()) return std::nullopt;
        return it->second;
    }
    std::string AccountHome() const override { return accountHome_; }

private:
    std::map<std::string, std::string> vars_;
    std::string accountHome_;
};

}  // namespace tavrik::platform
