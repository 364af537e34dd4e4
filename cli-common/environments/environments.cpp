/*
 * Holds the environment-to-suffix table and BuildURL, which looks up the environment's suffix and
 * puts it in place of the first "%s" in a URL format.
 */
#include "cli-common/environments/environments.h"

namespace tavrik::environments {

const std::map<std::string, std::string> envSuffix = {
    {"prod", ""}, {"dev", "-dev"}, {"stage", "-stg"}, {"staging", "-staging"}, {"int", "-int"},
};

const Error ErrInvalidEnv("invalid environment");

Result<std::string> BuildURL(const std::string& format, const std::string& env) {
    auto it = envSuffix.find(env);
    if (it == envSuffix.end()) return ErrInvalidEnv;
    std::string url = format;
    // For "prod" the suffix is empty, so the placeholder simply vanishes; a format without "%s" is
    // returned unchanged.
    if (auto pos = url.find("%s"); pos != std::string::npos) url.replace(pos, 2, it->second);
    return url;
}

}  // namespace tavrik::environments
