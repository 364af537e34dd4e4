#include "cli-cmd-mm/client/client.h"

#include <algorithm>
#include <map>
#include <vector>

#include "cli-common/auth/corvane/fixed_token.h"
#include "cli-common/auth/corvane/round_tripper.h"
#include "cli-common/environments/environments.h"
#include "cli-common/json/pretty.h"
#include "cli-common/text/ascii.h"
#include "cli-common/text/quote.h"
#include "cli-common/url/url.h"

namespace tavrik::mm {

namespace {

constexpr const char* kProgramName = "tavrik";
constexpr const char* kAPIVersion = "v1";

const char* kUpperHex = "0123456789ABCDEF";

void appendPercent(std::string& out, unsigned char c) {
    out += '%';
    out += kUpperHex[c >> 4];
    out += kUpperHex[c & 15];
}

// Multi-byte UTF-8 forms of the white-space code points outside ASCII: NEL,
// NO-BREAK SPACE, OGHAM SPACE MARK, U+2000..U+200A, LINE and PARAGRAPH
// SEPARATOR, NARROW NO-BREAK SPACE, MEDIUM MATHEMATICAL SPACE, IDEOGRAPHIC
// SPACE.
constexpr std::string_view kWideSpaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool isASCIISpace(char c) {
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

// Length of the white-space character that `s` starts (or ends) with, or 0.
std::size_t leadingSpace(std::string_view s) {
    if (s.empty()) return 0;
    if (isASCIISpace(s.front())) return 1;
    for (auto w : kWideSpaces)
        if (s.starts_with(w)) return w.size();
    return 0;
}

std::size_t trailingSpace(std::string_view s) {
    if (s.empty()) return 0;
    if (isASCIISpace(s.back())) return 1;
    // Lead bytes never occur as continuation bytes, so a match at the end is a
    // whole character.
    for (auto w : kWideSpaces)
        if (s.ends_with(w)) return w.size();
    return 0;
}

}  // namespace

Result<std::string> parseURL(const std::string& raw) {
    // Control characters are the more basic fault; the normaliser reports
    // them.  Otherwise escapes must be whole in the path and the fragment,
    // which a parser decodes; the query stays as written until its pairs are.
    const bool control = url::HasControl(raw);
    const std::size_t hash = raw.find('#');
    const std::size_t query = raw.substr(0, hash).find('?');
    for (std::size_t i = 0; !control && i < raw.size(); ++i) {
        if ((i >= query && i < hash) || raw[i] != '%') continue;
        if (i + 2 >= raw.size() || url::HexValue(raw[i + 1]) < 0 || url::HexValue(raw[i + 2]) < 0)
            return Error("parse " + text::Quote(raw) + ": invalid URL escape " +
                         text::Quote(raw.substr(i, 3)));
    }
    auto normalized = url::Normalize(raw);
    if (!normalized) return wrap("parse " + text::Quote(raw), normalized.error());
    return normalized;
}

// Sets the query parameter `key` of the parsed URL `url` to `value`, dropping
// earlier values of that key, and writes the whole query anew: pairs sorted by
// key, keys and values escaped for a query.  Pairs of the old query that do
// not decode are dropped.
std::string setQueryParam(const std::string& url, const std::string& key,
                          const std::string& value) {
    const auto q = url.find('?');
    const std::string head = url.substr(0, q);
    std::map<std::string, std::vector<std::string>> params;
    if (q != std::string::npos) {
        for (auto& [k, v] : url::ParseQuery(std::string_view(url).substr(q + 1)))
            params[k].push_back(std::move(v));
    }
    params[key] = {value};
    std::string query;
    for (const auto& [k, values] : params) {
        for (const auto& v : values) {
            if (!query.empty()) query += '&';
            query += url::QueryEscape(k) + "=" + url::QueryEscape(v);
        }
    }
    return head + "?" + query;
}

std::string pathEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (text::IsAlnum(static_cast<char>(c))) {
            out += static_cast<char>(c);
            continue;
        }
        switch (c) {
            case '-':
            case '.':
            case '_':
            case '~':
            case '$':
            case '&':
            case '+':
            case ':':
            case '=':
            case '@':
                out += static_cast<char>(c);
                break;
            default:
                appendPercent(out, c);
        }
    }
    return out;
}

std::string_view trimSpace(std::string_view s) {
    while (std::size_t n = leadingSpace(s)) s.remove_prefix(n);
    while (std::size_t n = trailingSpace(s)) s.remove_suffix(n);
    return s;
}

Result<std::string> generateURL(const config::UserConfig& cfg, const std::string& domain) {
    // The environment's suffix goes at the end of the host's first label.
    const std::string pattern = "https://matchmaking%s." + domain;
    auto origin = environments::BuildURL(pattern, cfg.Env);
    if (!origin) return wrap("generate URL for environment " + cfg.Env, origin.error());
    return *origin + "/" + cfg.Project + "/matchmaking/api/" + kAPIVersion;
}

Result<std::shared_ptr<MatchmakingClient>> NewMatchmakingClient(
    std::shared_ptr<const platform::Context> ctx, const settings::Settings& settings,
    config::UserConfig& cfg, corvane::TokenStore* tokens) {
    if (cfg.Env.empty()) return Error("please provide config value for 'env'");
    if (cfg.Project.empty())
        return Error(
            "please provide config value for 'project',  project should be the Orlix project id");
    auto base = generateURL(cfg, settings.matchmakingDomain);
    if (!base) return base.error();
    // The bearer token is for the matchmaking service alone.
    const std::string origin = url::Origin(*base);
    std::shared_ptr<platform::Client> http;
    if (!settings.token.empty()) {
        ctx->redactor->Add(settings.token);
        http = corvane::NewFixedTokenClient(settings.token, origin, ctx->newTransport({}));
    } else {
        if (!cfg.CorvaneCredentials)
            cfg.CorvaneCredentials = std::make_shared<corvane::Credentials>();
        auto session =
            std::make_shared<corvane::Session>(ctx, settings, cfg.CorvaneCredentials, tokens);
        // The environment has just made a service address, so it binds.
        (void)session->Bind(kProgramName, cfg.Env);
        http = corvane::NewCorvaneAuthClient(std::move(session), {}, origin);
    }
    auto client = std::make_shared<MatchmakingClient>(std::move(http), std::move(*base));
    client->redactor = ctx->redactor;
    client->crypto = ctx->crypto;
    return client;
}

Result<std::string> readResponseAsString(const platform::Response& response) {
    // The transport has read the body whole; a failed read surfaced there as
    // a transport failure, so nothing can fail here.
    return response.body;
}

Result<std::string> readResponseAsString(platform::Response&& response) {
    return std::move(response.body);
}

Result<std::string> handleResponse(const platform::Response& response, int expectedStatus,
                                   platform::Redactor& redactor) {
    auto body = readResponseAsString(response);
    if (!body) return wrap("error reading response", body.error());
    if (response.status == expectedStatus) return std::move(*body);
    // A service that refuses a token tends to echo it.
    const std::string quoted = redactor.Text(*body);
    switch (response.status) {
        case 400:
            return Error("bad request returned: " + quoted);
        case 401:
        case 403:
            return Error("not authorized: " + quoted);
        default:
            return Error("got unexpected status '" + std::to_string(response.status) +
                         "':" + quoted);
    }
}

Result<std::string> handleResponse(platform::Response&& response, int expectedStatus,
                                   platform::Redactor& redactor) {
    // A large document (a configuration of many megabytes) is handed on,
    // not held twice.
    if (response.status == expectedStatus) return readResponseAsString(std::move(response));
    return handleResponse(static_cast<const platform::Response&>(response), expectedStatus,
                          redactor);
}

namespace {

// The service's reply to a rejected configuration, re-indented as it is
// printed when it is JSON, else as received.
class ValidationReply final : public ErrorDetail {
public:
    explicit ValidationReply(std::string body) : body_(std::move(body)) {}
    void Write(std::ostream& out) const override {
        // Nothing has been written when the body is not JSON.
        if (json::WritePrettyJSON(body_, out)) out << body_;
    }

private:
    std::string body_;
};

}  // namespace

Error formatCreateUpdateErrorResponse(const platform::Response& response,
                                      platform::Redactor& redactor) {
    if (response.status == 400) {
        if (auto body = readResponseAsString(response))
            return Error("Config Validation failed\n",
                         std::make_shared<ValidationReply>(redactor.Text(*body)));
    }
    // No response carries the status -1, so this always yields an error.
    return handleResponse(response, -1, redactor).error();
}

}  // namespace tavrik::mm
