/*
 * Implements the plain request and response values: header and query lookups, builders that set
 * status, content type and body, a UTF-8 checker, a form decoder and the store's millisecond clock
 * reading.
 */
#include "sandbox/http/message.h"

#include <strings.h>

#include "cli-common/url/url.h"

namespace tavrik::sandbox::http {

std::string Request::header(const std::string& name) const {
    // A linear scan in stored order, so a repeated header yields the first copy present.
    for (const auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return "";
}

std::string Request::param(const std::string& name) const {
    auto it = query.find(name);
    return it == query.end() ? "" : it->second;
}

Response Response::Json(int status, const nlohmann::json& body) {
    // With the replace handler, each invalid UTF-8 sequence becomes U+FFFD instead of making dump
    // throw.
    return {status,
            "application/json",
            body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
            {}};
}

Response Response::Text(int status, std::string body) {
    return {status, "text/plain; charset=utf-8", std::move(body), {}};
}

Response Response::Empty(int status) {
    return {status, "", "", {}};
}

Response Response::Redirect(const std::string& location) {
    Response r{302, "", "", {}};
    r.headers.emplace_back("Location", location);
    return r;
}

Response Response::Error(int status, const std::string& code, const std::string& description) {
    return Json(status, {{"error", code}, {"error_description", description}});
}

bool IsUTF8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t n;
        char32_t cp;
        // The lead byte sets n, the count of continuation bytes, and its payload bits; 0xc0, 0xc1
        // and bytes above 0xf4 can only begin overlong or out-of-range forms, so they fail here.
        if (c >= 0xc2 && c <= 0xdf) {
            n = 1, cp = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            n = 2, cp = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        // The lead and n more bytes must fit; for "\xe2\x82", size 2 minus i 0 is 2, not above n
        // 2, so it is refused.
        if (text.size() - i <= n) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        // Refuses overlong 3- and 4-byte forms, values past U+10FFFF and surrogates;
        // "\xed\xa0\x80" decodes to 0xd800.
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10ffff ||
            (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += n + 1;
    }
    return true;
}

std::multimap<std::string, std::string> ParseForm(const std::string& text) {
    std::multimap<std::string, std::string> out;
    // Splitting happens before decoding, so an encoded '&' or '=' stays inside its key or value.
    for (const auto& [k, v] : url::SplitQuery(text))
        out.emplace(url::FormDecode(k), url::FormDecode(v));
    return out;
}

}  // namespace tavrik::sandbox::http

namespace tavrik::sandbox {
std::int64_t MillisNow(platform::Clock& clock) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now().time_since_epoch())
        .count();
}
}  // namespace tavrik::sandbox
