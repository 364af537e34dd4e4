/*
 * Builds each log line with a local-time prefix and writes it to standard error. Standard output
 * is flushed first so the two streams appear in order. LogFatal and LogCritical both write through
 * LogPrintln first.
 */
#include "cli-common/platform/log.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <iostream>

namespace tavrik::platform {

namespace {
std::string timestampPrefix() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
    return buf;
}
}  // namespace

void LogPrintln(const std::string& message) {
    std::string line = timestampPrefix() + message;
    if (line.empty() || line.back() != '\n') line += '\n';
    std::cout.flush();
    std::cerr << line << std::flush;
}

void LogFatal(const std::string& message) {
    LogPrintln(message);
    std::cout.flush();
    std::fflush(nullptr);
    // _exit skips destructors and atexit handlers, so buffered output is flushed by hand just
    // before.
    _exit(1);
}

void LogCritical(const std::string& message) {
    LogPrintln(message);
    throw CriticalFailure(message);
}

}  // namespace tavrik::platform
