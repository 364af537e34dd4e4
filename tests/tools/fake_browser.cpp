// A stand-in for the user's browser, named in BROWSER by the sign-in tests.
// Like a real URL opener it returns at once; in the background it opens the
// authorize URL, follows the identity service's redirect to the loopback
// callback, and stops there.  With FAKE_BROWSER_LOG set, it appends what it
// saw to that file, one line per step:
//   open <url>
//   authorize <status>
//   callback <status> <location or body>
//   error <message>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/fake_identity.h"

namespace {

void logLine(const std::string& line) {
    const char* path = std::getenv("FAKE_BROWSER_LOG");
    if (path == nullptr || *path == '\0') return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fake_browser URL\n");
        return 2;
    }
    std::string url = argv[1];
    // Started by a Windows build under Wine, the certificate file the tool
    // was given is in Windows form; the host's form comes beside it.
    if (const char* ca = std::getenv("FAKE_BROWSER_SSL_CERT_FILE"); ca && *ca)
        setenv("SSL_CERT_FILE", ca, 1);
    pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid > 0) return 0;  // the opener has done its part

    setsid();
    // The tool under test may be read until its output closes; the browser
    // is not part of that output.
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    logLine("open " + url);
    auto visit = tavrik::testing::VisitAuthorizeURL(url);
    if (visit.authorizeStatus != 0) logLine("authorize " + std::to_string(visit.authorizeStatus));
    if (visit.callbackStatus != 0)
        logLine("callback " + std::to_string(visit.callbackStatus) + " " +
                (visit.callbackLocation.empty() ? visit.callbackBody : visit.callbackLocation));
    if (!visit.error.empty()) logLine("error " + visit.error);
    logLine("done");
    return 0;
}
