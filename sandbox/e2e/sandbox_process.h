#pragma once
// A tavrik-sandbox process for end-to-end tests: `serve` on a loopback
// port with its own state directory, its log in a file, and the environment
// that points tavrik at it.

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/run_tavrik.h"

namespace tavrik::testing {

class SandboxProcess {
public:
    // `dir`: the state directory (kept by the caller, so that a restart finds it).
    explicit SandboxProcess(std::string dir);
    ~SandboxProcess();
    SandboxProcess(const SandboxProcess&) = delete;
    SandboxProcess& operator=(const SandboxProcess&) = delete;

    // Starts `serve` and waits until it listens (the first time on a port
    // that the sandbox picks, then on the same one); false (with the log in
    // `log()`) when it does not.
    bool Start();
    // Sends `sig` and waits; the exit status, or 128+N when killed by N.
    int Stop(int sig = 15);

    pid_t pid() const { return pid_; }
    int port() const { return port_; }
    const std::string& dir() const { return dir_; }
    std::string log() const;
    // "https://<host>:<port>"
    std::string origin(const std::string& host = "api.localhost") const;
    // TAVRIK_* domains and SSL_CERT_FILE for tavrik runs.
    std::map<std::string, std::string> env() const;
    std::string caFile() const { return dir_ + "/ca.pem"; }
    // Resident and peak resident memory in KiB (from /proc), 0 when unknown.
    long rssKiB() const;
    long peakKiB() const;

private:
    std::string dir_;
    std::string logFile_;
    int port_ = 0;
    pid_t pid_ = -1;
    int starts_ = 0;
};

// A free port on 127.0.0.1 and ::1 below the ephemeral range: a client
// connecting to a dead server's ephemeral port can be handed that very port
// as its own and block a restart on it.
int FreeServicePort();

// Runs a tavrik-sandbox command (not serve) with `home` as HOME.
RunResult RunSandbox(const std::vector<std::string>& args, const TempHome& home,
                     const RunOptions& options = {});

// Tokens for the sandbox user, obtained the way tavrik's browser sign-in
// does (authorize, then the code exchange with a PKCE verifier), without a
// loopback listener.
struct Tokens {
    std::string access;
    std::string refresh;
    int status = 0;
    std::string body;  // the token endpoint's answer
};
Tokens SignInDirect(const SandboxProcess& sandbox);
// The token endpoint's answer to a refresh grant.
Tokens Refresh(const SandboxProcess& sandbox, const std::string& refreshToken);

// A configuration file for tavrik: environment prod, project `project`,
// and the given token state.
std::string TavrikConfig(const std::string& project, const std::string& user,
                         const std::string& token, const std::string& expiry,
                         const std::string& refresh);

}  // namespace tavrik::testing
