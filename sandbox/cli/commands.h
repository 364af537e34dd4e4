#pragma once
// The tavrik-sandbox commands: serve, env, approve, user add, logs add.

#include <string>
#include <vector>

namespace tavrik::sandbox::cli {

// Runs the command named by `args` (the words after the program name) and
// returns the exit status: 0 on success, 1 after an error report.
int Run(const std::vector<std::string>& args);

}  // namespace tavrik::sandbox::cli
