/*
 * Builds the log URL for a named match function and fetches its logs with an authenticated GET.
 * Each transport failure and HTTP status becomes either the body text or a worded error.
 * RetrieveLogs calls logsURL first, so a negative span or an unparsable URL fails before any
 * request is sent.
 */
#include "cli-cmd-mm/client/client.h"

namespace tavrik::mm {

Result<std::string> MatchmakingClient::logsURL(const std::string& functionName,
                                               std::int64_t timeRangeSeconds) const {
    // Zero is accepted and means "no span", so only negative values are refused; -1 gives
    // "...supported: -1".
    if (timeRangeSeconds < 0)
        return Error("Invalid time range provided, only positive values are supported: " +
                     std::to_string(timeRangeSeconds));
    auto url = parseURL(functionBaseURL() + "/" + functionName + "/log");
    if (!url) return wrap("Error when building match function log URL", url.error());
    // A positive span becomes a query parameter, e.g. 3600 gives ".../f1/log?seconds=3600", while
    // 0 leaves the URL bare.
    if (timeRangeSeconds > 0)
        return setQueryParam(*url, "seconds", std::to_string(timeRangeSeconds));
    return url;
}

Result<std::string> MatchmakingClient::RetrieveLogs(const std::string& functionName,
                                                    std::int64_t timeRangeSeconds,
                                                    platform::BodyWatcher* watcher) {
    auto url = logsURL(functionName, timeRangeSeconds);
    if (!url) return url.error();
    platform::Request req;
    req.method = "GET";
    req.url = std::move(*url);
    // The watcher is handed to the request unchanged, so whoever follows the body's arrival sees
    // this response.
    req.watcher = watcher;
    auto resp = corvaneAuthClient->Do(std::move(req));
    if (!resp)
        return Error("while retrieving logs for match function '" + functionName +
                     "' : " + resp.error().message() + "\n");
    // 404 is answered before the body is read, so its body never reaches the message.
    if (resp->status == 404)
        return Error("no logs found for match function '" + functionName + "'");
    // The status is copied out because the response is moved into readResponseAsString on the next
    // line.
    const int status = resp->status;
    auto body = readResponseAsString(std::move(*resp));
    if (!body) return Error("error while reading response: " + body.error().message());
    switch (status) {
        case 200:
            return std::move(*body);
        case 403:
            return Error("not authorized to issue Logs command\n" + quoted(*body));
        default:
            return Error("got unexpected status code " + std::to_string(status) + " on Logs\n" +
                         quoted(*body));
    }
}

}  // namespace tavrik::mm
