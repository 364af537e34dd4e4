#pragma once
// The sandbox's services see requests and answers as these plain values, so
// that they run in unit tests without a network; http/server.cpp converts
// them from and to the HTTP library's.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli-common/platform/clock.h"

namespace tavrik::sandbox::http {

struct Request {
    std::string method;
    std::string path;                               // percent-decoded, without the query
    std::multimap<std::string, std::string> query;  // decoded
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // First value of a header (name case-insensitive) or of a query
    // parameter; empty text when absent.
    std::string header(const std::string& name) const;
    std::string param(const std::string& name) const;
    bool hasParam(const std::string& name) const { return query.count(name) > 0; }
};

struct Response {
    int status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    // Text that is not UTF-8 (only an old database can hold it) is written
    // with U+FFFD in place of each bad sequence rather than refused.
    static Response Json(int status, const nlohmann::json& body);
    static Response Text(int status, std::string body);
    static Response Empty(int status);
    static Response Redirect(const std::string& location);
    // {"error": code, "error_description": description}
    static Response Error(int status, const std::string& code, const std::string& description);
};

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF): the only text the sandbox stores.
bool IsUTF8(std::string_view text);

// Decodes an application/x-www-form-urlencoded text ("+" is a blank).
std::multimap<std::string, std::string> ParseForm(const std::string& text);

}  // namespace tavrik::sandbox::http

namespace tavrik::sandbox {
// Milliseconds since the Unix epoch on `clock`, the unit the store keeps;
// tests pass their own clock.
std::int64_t MillisNow(platform::Clock& clock);
}  // namespace tavrik::sandbox
