/*
 * Sends the matchmaking client's four configuration requests (list, describe, create-or-update and
 * delete) through corvaneAuthClient. Each builds its URL from configBaseURL() plus the
 * path-escaped name, and returns an error with an operation-specific prefix when the transport
 * fails. Otherwise handleResponse judges the response against the one status the operation
 * expects. Create-or-update is the exception: it accepts 200 or 201 itself and passes any other
 * status to formatCreateUpdateErrorResponse.
 */
#include "cli-cmd-mm/client/client.h"

namespace tavrik::mm {

namespace {

platform::Request newRequest(const char* method, std::string url) {
    platform::Request req;
    req.method = method;
    req.url = std::move(url);
    return req;
}

}  // namespace

Error checkConfig(const std::string& config) {
    // The document is checked before any request is built, so a document that trimSpace reduces to
    // nothing never reaches the service.
    if (trimSpace(config).empty()) return Error("config cannot be empty");
    return {};
}

Result<std::string> MatchmakingClient::ListConfigs() {
    auto resp = corvaneAuthClient->Do(newRequest("GET", configBaseURL()));
    if (!resp) return Error("Error while listing config: " + resp.error().message() + "\n");
    return handleResponse(std::move(*resp), 200, *redactor);
}

Result<std::string> MatchmakingClient::DescribeConfig(const std::string& name) {
    const std::string id = pathEscape(name);
    auto resp = corvaneAuthClient->Do(newRequest("GET", configBaseURL() + id));
    if (!resp) return Error("Error while describing config: " + resp.error().message() + "\n");
    return handleResponse(std::move(*resp), 200, *redactor);
}

Result<std::string> MatchmakingClient::CreateOrUpdateConfig(const std::string& name,
                                                            const std::string& body) {
    const std::string id = pathEscape(name);
    if (Error err = checkConfig(body)) return err;
    platform::Request req = newRequest("PUT", configBaseURL() + id);
    // The body goes out exactly as given; the trim above only decides whether it is blank.
    req.body = body;
    req.headers.Set("Content-Type", "application/json");
    auto resp = corvaneAuthClient->Do(std::move(req));
    if (!resp) return Error("Error while uploading config: " + resp.error().message() + "\n");
    // Success yields an empty string, and the response body is ignored.
    if (resp->status == 200 || resp->status == 201) return std::string();
    return formatCreateUpdateErrorResponse(*resp, *redactor);
}

Error MatchmakingClient::DeleteConfig(const std::string& name) {
    const std::string id = pathEscape(name);
    auto resp = corvaneAuthClient->Do(newRequest("DELETE", configBaseURL() + id));
    if (!resp) return Error("Error while deleting config: " + resp.error().message() + "\n");
    // Only the error half of handleResponse's result is kept: an empty Error on 204, and otherwise
    // the message it built for the status.
    return handleResponse(*resp, 204, *redactor).error();
}

}  // namespace tavrik::mm
