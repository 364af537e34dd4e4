#pragma once
// The log facility: one line on standard error, prefixed with the local date
// and time "YYYY/MM/DD HH:MM:SS ".

#include <stdexcept>
#include <string>

namespace tavrik::platform {

// A critical report: raised after its log line is written, caught by main.
class CriticalFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes one timestamped line (a line break is added unless present).
void LogPrintln(const std::string& message);
// Writes the line and ends the process with status 1 at once; nothing is saved.
[[noreturn]] void LogFatal(const std::string& message);
// Writes the line and throws CriticalFailure with the same text.
[[noreturn]] void LogCritical(const std::string& message);

}  // namespace tavrik::platform
