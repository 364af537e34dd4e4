#pragma once
// Client of the matchmaking service's REST API for one project.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "cli-common/config/config.h"
#include "cli-common/platform/http.h"
#include "cli-common/utils/error.h"

namespace tavrik::mm {

class MatchmakingClient {
public:
    MatchmakingClient(std::shared_ptr<platform::Client> http, std::string baseUrl)
        : corvaneAuthClient(std::move(http)), baseUrl(std::move(baseUrl)) {}

    std::string configBaseURL() const { return baseUrl + "/Configs/"; }
    std::string functionBaseURL() const { return baseUrl + "/functions"; }

    // Configurations.
    Result<std::string> ListConfigs();
    Result<std::string> DescribeConfig(const std::string& name);
    Result<std::string> CreateOrUpdateConfig(const std::string& name, const std::string& body);
    Error DeleteConfig(const std::string& name);

    // Match functions.  `file` is open for reading and stays open.
    Result<std::string> ListFunctions();
    Result<std::string> GetFunction(const std::string& name);
    Result<std::string> UploadFunction(const std::string& name, const std::string& implementation,
                                       std::FILE* file);
    Error DeleteFunction(const std::string& name);
    Result<std::string> buildFunctionURL(const std::string& name,
                                         const std::string& implementation) const;

    // Logs.
    Result<std::string> RetrieveLogs(const std::string& functionName,
                                     std::int64_t timeRangeSeconds);
    Result<std::string> logsURL(const std::string& functionName,
                                std::int64_t timeRangeSeconds) const;

    std::shared_ptr<platform::Client> corvaneAuthClient;
    std::string baseUrl;
};

Result<std::shared_ptr<MatchmakingClient>> NewMatchmakingClient(config::UserConfig& cfg);
Result<std::string> generateURL(const config::UserConfig& cfg);

// The matchmaking service's domain (TAVRIK_MATCHMAKING_DOMAIN, read once).
const std::string& matchmakingDomain();

// Shared response handling.
Result<std::string> readResponseAsString(const platform::Response& response);
Result<std::string> handleResponse(const platform::Response& response, int expectedStatus);
Error formatCreateUpdateErrorResponse(const platform::Response& response);

}  // namespace tavrik::mm
