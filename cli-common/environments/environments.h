#pragma once
// The environment table: environment names and the host suffixes that select
// each environment's service hosts.

#include <map>
#include <string>

#include "cli-common/utils/error.h"

namespace tavrik::environments {

// Environment name -> host suffix; names match exactly (case-sensitive).
extern const std::map<std::string, std::string> envSuffix;

// "invalid environment"; compare with Error::Is.
extern const Error ErrInvalidEnv;

// Inserts the host suffix of `env` at the one "%s" of `format` (placed at the
// end of the host's first label), or returns ErrInvalidEnv unwrapped.
Result<std::string> BuildURL(const std::string& format, const std::string& env);

}  // namespace tavrik::environments
