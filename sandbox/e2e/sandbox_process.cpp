/*
 * Runs tavrik-sandbox serve as a child process for end-to-end tests and talks to it the way tavrik
 * would. Start forks and execs the binary with its output sent to a fresh log file, then polls
 * that log for the serving line to learn the port. That port is passed to later starts, so a
 * restart reuses it. Stop signals and reaps the child. The helpers below request OAuth tokens over
 * TLS, checked against the sandbox's CA file, and build tavrik's config text.
 */
#include "sandbox/e2e/sandbox_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "cli-common/text/base64.h"
#include "cli-common/url/url.h"
#include "sandbox/http/message.h"
#include "sandbox/tls/crypto.h"
#include "tests/support/fake_identity.h"

namespace tavrik::testing {

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Parses the number after "field:" in /proc/<pid>/status; std::stol skips the spaces and stops at
// " kB", so "VmRSS:   1234 kB" gives 1234. It returns 0 when the file or the line is absent.
long statusField(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::stol(line.substr(field.size() + 1));
    return 0;
}

std::unique_ptr<httplib::SSLClient> client(const SandboxProcess& s) {
    auto cli = std::make_unique<httplib::SSLClient>("api.localhost", s.port());
    cli->set_ca_cert_path(s.caFile());
    cli->enable_server_certificate_verification(true);
    cli->set_hostname_addr_map({{"api.localhost", "127.0.0.1"}});
    return cli;
}

// With no response, status stays 0 and both tokens stay empty. A body that is not a JSON object
// keeps its status and text but yields no tokens.
Tokens tokensFrom(const httplib::Result& res) {
    Tokens t;
    if (!res) return t;
    t.status = res->status;
    t.body = res->body;
    auto j = nlohmann::json::parse(res->body, nullptr, false);
    if (j.is_object()) {
        t.access = j.value("access_token", "");
        t.refresh = j.value("refresh_token", "");
    }
    return t;
}

// SO_REUSEADDR makes a port held only by closed connections in TIME-WAIT count as bindable.
bool bindable(int family, int port) {
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return family == AF_INET6;  // no IPv6 at all: nothing to collide with
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    int rc;
    if (family == AF_INET6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        a.sin6_addr = in6addr_loopback;
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // EADDRNOTAVAIL means there is no IPv6 loopback address, so nothing can collide there.
        if (rc != 0 && errno == EADDRNOTAVAIL) rc = 0;
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ::close(fd);
    return rc == 0;
}

}  // namespace

// Picks random ports in 20000–32000 until one binds on both IPv4 and IPv6 loopback. The seed mixes
// the pid and the time, so test programs started together try different sequences.
int FreeServicePort() {
    static std::mt19937 gen(static_cast<unsigned>(getpid()) * 7919u +
                            static_cast<unsigned>(time(nullptr)));
    std::uniform_int_distribution<int> pick(20000, 32000);
    for (;;) {
        int port = pick(gen);
        if (bindable(AF_INET, port) && bindable(AF_INET6, port)) return port;
    }
}

SandboxProcess::SandboxProcess(std::string dir) : dir_(std::move(dir)) {}

// A child still running at destruction is killed and reaped, so no sandbox outlives its test.
SandboxProcess::~SandboxProcess() {
    if (pid_ > 0) Stop(SIGKILL);
}

bool SandboxProcess::Start() {
    // Each start gets its own numbered log next to the directory, so the serving line of an
    // earlier run cannot be mistaken for this one's.
    logFile_ = dir_ + ".serve-" + std::to_string(++starts_) + ".log";
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        // If the log cannot be opened, output goes to the inherited streams. The marker then never
        // appears and Start gives up at its deadline.
        int fd = ::open(logFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, STDERR_FILENO);
            dup2(fd, STDOUT_FILENO);
        }
        // Memory figures should show what the program keeps, not what the
        // sanitizer holds back to catch use-after-free.
        setenv("ASAN_OPTIONS", "detect_leaks=0:quarantine_size_mb=8", 1);
        const std::string port = std::to_string(port_);
        execl(TAVRIK_SANDBOX_BINARY, TAVRIK_SANDBOX_BINARY, "serve", "--dir", dir_.c_str(),
              "--port", port.c_str(), static_cast<char*>(nullptr));
        // _exit keeps a child whose exec failed from running the parent's code; the parent sees it
        // exit and returns false.
        _exit(127);
    }
    // A first start takes a free port (--port 0); a restart keeps it.
    const std::string marker = "serving https://localhost:";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = log();
        if (auto at = text.find(marker); at != std::string::npos) {
            port_ = std::atoi(text.c_str() + at + marker.size());
            return port_ > 0;
        }
        int status = 0;
        // A child that exits before printing the marker is reaped here and reported as a failed
        // start.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // On timeout the child is left running with pid_ set, so Stop or the destructor still ends it.
    return false;
}

// Returns the exit code, or 128 plus the signal number as a shell would (SIGKILL gives 137), or -1
// when nothing is running.
int SandboxProcess::Stop(int sig) {
    if (pid_ <= 0) return -1;
    kill(pid_, sig);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string SandboxProcess::log() const {
    return readFile(logFile_);
}

std::string SandboxProcess::origin(const std::string& host) const {
    return "https://" + host + ":" + std::to_string(port_);
}

// Both service domains point at the one sandbox port, and SSL_CERT_FILE makes tavrik trust the
// sandbox's CA.
std::map<std::string, std::string> SandboxProcess::env() const {
    const std::string domain = "localhost:" + std::to_string(port_);
    return {{"TAVRIK_IDENTITY_DOMAIN", domain},
            {"TAVRIK_MATCHMAKING_DOMAIN", domain},
            {"SSL_CERT_FILE", caFile()}};
}

// VmRSS is current resident memory and VmHWM its peak; both read 0 when no child is running.
long SandboxProcess::rssKiB() const {
    return pid_ > 0 ? statusField(pid_, "VmRSS") : 0;
}

long SandboxProcess::peakKiB() const {
    return pid_ > 0 ? statusField(pid_, "VmHWM") : 0;
}

RunResult RunSandbox(const std::vector<std::string>& args, const TempHome& home,
                     const RunOptions& options) {
    return RunProgram(TAVRIK_SANDBOX_BINARY, args, home, options);
}

// Signs in with PKCE and no browser. The challenge is the base64url SHA-256 of a random verifier,
// the authorize step must answer 302, and the code is cut from Location between "code=" and the
// next '&'.
Tokens SignInDirect(const SandboxProcess& sandbox) {
    const std::string verifier = tavrik::sandbox::tls::RandomToken(64);
    const std::string challenge =
        tavrik::text::EncodeBase64URL(tavrik::sandbox::tls::Sha256(verifier));
    // httplib does not follow the redirect, so nothing has to listen here; the same URI is sent in
    // both requests.
    const std::string redirect = "http://localhost:1/callback";
    auto cli = client(sandbox);
    auto res = cli->Get("/v1/oauth2/authorize?client_id=qvn_cli&code_challenge=" + challenge +
                        "&code_challenge_method=s256&redirect_uri=" +
                        tavrik::url::PercentEscape(redirect) + "&response_type=code");
    if (!res || res->status != 302) return {};
    std::string location = res->get_header_value("Location");
    auto code = location.substr(location.find("code=") + 5);
    code = code.substr(0, code.find('&'));
    return tokensFrom(cli->Post("/v1/oauth2/token",
                                "code=" + tavrik::url::PercentEscape(code) +
                                    "&grant_type=authorization_code&client_id=qvn_cli"
                                    "&code_verifier=" +
                                    verifier +
                                    "&redirect_uri=" + tavrik::url::PercentEscape(redirect),
                                "application/x-www-form-urlencoded"));
}

// Exchanges a refresh token. The tests expect status 400 with invalid_grant for a token already
// used by a rotation.
Tokens Refresh(const SandboxProcess& sandbox, const std::string& refreshToken) {
    auto cli = client(sandbox);
    return tokensFrom(cli->Post("/v1/oauth2/token",
                                "client_id=qvn_cli&grant_type=refresh_token&refresh_token=" +
                                    tavrik::url::PercentEscape(refreshToken),
                                "application/x-www-form-urlencoded"));
}

// Builds tavrik's YAML config. The strings are wrapped in double quotes as given, and the expiry
// is written bare.
std::string TavrikConfig(const std::string& project, const std::string& user,
                         const std::string& token, const std::string& expiry,
                         const std::string& refresh) {
    auto q = [](const std::string& s) { return "\"" + s + "\""; };
    return "env: prod\nuserid: \"\"\nproject: " + q(project) +
           "\nregion: \"\"\nkeypairs: {}\ncorvanecredentials:\n  username: " + q(user) +
           "\n  authtoken: " + q(token) + "\n  tokenexpiration: " + expiry +
           "\n  refreshtoken: " + q(refresh) + "\n";
}

}  // namespace tavrik::testing
