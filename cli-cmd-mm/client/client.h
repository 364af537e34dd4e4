#pragma once
// Client of the matchmaking service's REST API for one project.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cli-common/auth/corvane/token_store.h"
#include "cli-common/config/config.h"
#include "cli-common/platform/context.h"
#include "cli-common/platform/crypto.h"
#include "cli-common/platform/http.h"
#include "cli-common/platform/redact.h"
#include "cli-common/settings/settings.h"
#include "cli-common/utils/error.h"

namespace tavrik::mm {

class MatchmakingClient {
public:
    MatchmakingClient(std::shared_ptr<platform::Client> http, std::string baseUrl)
        : corvaneAuthClient(std::move(http)), baseUrl(std::move(baseUrl)) {}

    std::string configBaseURL() const { return baseUrl + "/Configs/"; }
    std::string functionBaseURL() const { return baseUrl + "/functions"; }

    // Configurations.  Ids travel as one escaped path segment.
    Result<std::string> ListConfigs();
    Result<std::string> DescribeConfig(const std::string& name);
    // The result text is always empty: a successful reply is not read.
    Result<std::string> CreateOrUpdateConfig(const std::string& name, const std::string& body);
    Error DeleteConfig(const std::string& name);

    // Match functions.  Names go into the path as given.
    Result<std::string> ListFunctions();
    Result<std::string> GetFunction(const std::string& name);
    // `file` is open for reading and stays open; the archive is sent from its
    // current read position to its end, streamed from the file.  `fileName`
    // is the path by which the file was opened (its last element names the
    // file in the upload); when empty, the name is taken from the open file
    // itself, which resolves symbolic links.
    Result<std::string> UploadFunction(const std::string& name, const std::string& implementation,
                                       std::FILE* file, const std::string& fileName = {});
    Error DeleteFunction(const std::string& name);
    Result<std::string> buildFunctionURL(const std::string& name,
                                         const std::string& implementation) const;

    // Logs.  `watcher`, when given, follows the response body as it arrives.
    Result<std::string> RetrieveLogs(const std::string& functionName, std::int64_t timeRangeSeconds,
                                     platform::BodyWatcher* watcher = nullptr);
    Result<std::string> logsURL(const std::string& functionName,
                                std::int64_t timeRangeSeconds) const;

    std::shared_ptr<platform::Client> corvaneAuthClient;
    std::string baseUrl;
    // What the service's answers quoted in errors go through (the run's, from
    // its platform context).
    std::shared_ptr<platform::Redactor> redactor = std::make_shared<platform::Redactor>();
    // Draws the upload's multipart boundary (the run's, from its platform
    // context; the system's library by default).
    std::shared_ptr<platform::Crypto> crypto = platform::NewSystemCrypto();

private:
    // The body of a failed request as the error quotes it.
    std::string quoted(const std::string& body) const { return redactor->Text(body); }
};

// The client for the project of `cfg`: with the token handed in through the
// settings when there is one, else with a session on the credentials of
// `cfg`, which shares new tokens through `tokens` (when given; it must
// outlive the client).
Result<std::shared_ptr<MatchmakingClient>> NewMatchmakingClient(
    std::shared_ptr<const platform::Context> ctx, const settings::Settings& settings,
    config::UserConfig& cfg, corvane::TokenStore* tokens = nullptr);
// The API base of the project of `cfg` on the matchmaking service under
// `domain` (which may carry a ":port").
Result<std::string> generateURL(const config::UserConfig& cfg, const std::string& domain);

// Shared response handling.  A body quoted in an error goes through
// `redactor` first.
Result<std::string> readResponseAsString(const platform::Response& response);
// Takes the body over from a response the caller no longer needs it in.
Result<std::string> readResponseAsString(platform::Response&& response);
Result<std::string> handleResponse(const platform::Response& response, int expectedStatus,
                                   platform::Redactor& redactor);
// The same, taking the body over on success instead of copying it.
Result<std::string> handleResponse(platform::Response&& response, int expectedStatus,
                                   platform::Redactor& redactor);
Error formatCreateUpdateErrorResponse(const platform::Response& response,
                                      platform::Redactor& redactor);

// ---- pieces of the operations, exposed for their tests ----

// Escapes `s` as one URL path segment: letters, digits and - . _ ~ $ & + : = @
// stay, every other byte becomes %XX (upper-case hex).
std::string pathEscape(std::string_view s);
// `s` without white space (as Unicode defines it) at either end.
std::string_view trimSpace(std::string_view s);

// Parses `raw` as an absolute URL and returns the form that goes on the wire
// (bytes not allowed in a path or query escaped, fragment dropped).  Fails
// with "parse \"<raw>\": <reason>".
Result<std::string> parseURL(const std::string& raw);
// Sets the query parameter `key` of the parsed URL `url` to `value`, dropping
// earlier values of that key, and writes the whole query anew: pairs sorted by
// key, keys and values escaped for a query.  Pairs of the old query that do
// not decode are dropped.
std::string setQueryParam(const std::string& url, const std::string& key, const std::string& value);

// Error unless `config` holds something besides white space.
Error checkConfig(const std::string& config);

// Puts a backslash before each backslash and double quote (in one pass).
std::string escapeQuotes(std::string_view s);

// A multipart/form-data body with one file part, whose file content is read
// from the open file while the body is sent rather than held in memory.
struct FormFile {
    std::string boundary;         // 60 lower-case hex digits
    std::string head;             // opening delimiter and the part's header block
    std::string tail;             // closing delimiter
    int fd = -1;                  // borrowed: the caller's open file
    std::int64_t offset = 0;      // where the file content starts
    std::int64_t fileLength = 0;  // bytes of file content in the body

    std::int64_t size() const {
        return static_cast<std::int64_t>(head.size()) + fileLength +
               static_cast<std::int64_t>(tail.size());
    }
    // "multipart/form-data; boundary=<boundary>"
    std::string contentType() const;
    // A rewindable stream of the whole body.  `onRead`, when set, is told the
    // running total of bytes handed out (reset to 0 by a rewind).  Reading
    // fails if the file no longer holds the bytes it held when the body was
    // built, rather than sending a body shorter than its announced length.
    std::shared_ptr<platform::BodyStream> stream(
        std::function<void(std::int64_t sent, std::int64_t total)> onRead = {}) const;
};

// Builds the body for the field `fieldName` from `file` (sniffing its type),
// from the file's current read position to its end.  `fileName` as for
// UploadFunction.
// The boundary's random bytes come from `crypto`.
Result<FormFile> createFormFile(platform::Crypto& crypto, const std::string& fieldName,
                                std::FILE* file, const std::string& fileName = {});

}  // namespace tavrik::mm
