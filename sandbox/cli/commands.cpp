/*
 * Implements the sandbox command line: Run picks a command from its first one or two arguments,
 * Parse turns the rest into ParsedArgs, and each command function reads its flags, resolves the
 * state directory and does its work. serve holds an exclusive flock on serve.lock for its whole
 * life and writes serve.port once it is listening; env, wait and exec find a running serve through
 * those two files. exec starts serve as a child process, watches its log for the ready line, runs
 * the given command with the env variables set, then stops the sandbox. The commands that add to
 * existing state (token, user add, logs add) refuse a directory that serve has not set up.
 */
#include "sandbox/cli/commands.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "cli-common/platform/clock.h"
#include "sandbox/cli/approve.h"
#include "sandbox/cli/args.h"
#include "sandbox/http/message.h"
#include "sandbox/http/server.h"
#include "sandbox/identity/identity.h"
#include "sandbox/identity/password.h"
#include "sandbox/matchmaking/matchmaking.h"
#include "sandbox/store/store.h"
#include "sandbox/tls/jwt.h"
#include "sandbox/tls/material.h"

namespace tavrik::sandbox::cli {

namespace {

namespace fs = std::filesystem;

// The port used when neither --port nor TAVRIK_SANDBOX_PORT is given; portOf returns it, and env
// starts from it.
constexpr int kDefaultPort = 7443;

// Wall-clock milliseconds from a fresh system clock; token divides it by 1000 for the token's
// issue time, while user add and logs add store it as it is.
std::int64_t nowMillis() {
    return MillisNow(*platform::NewSystemClock());
}

// ---- command descriptions ----

const FlagSpec kDirFlag{"dir", "DIR",
                        "state directory (default $TAVRIK_SANDBOX_DIR, else "
                        "$XDG_STATE_HOME/tavrik-sandbox, else ~/.local/state/tavrik-sandbox)"};
// Same flag as kServePortFlag except for its help text: env parses it with allowAny false, so the
// '0: a free port' line is left out here.
const FlagSpec kPortFlag{
    "port", "N", "HTTPS port on 127.0.0.1 and ::1 (default $TAVRIK_SANDBOX_PORT, else 7443)"};
const FlagSpec kServePortFlag{
    "port", "N",
    "HTTPS port on 127.0.0.1 and ::1 (default $TAVRIK_SANDBOX_PORT, else 7443; 0: a free port)"};

// The two trailing numbers are 0 for every command whose usage names no word, and 1 for approve
// and user add, whose usage names one.
const CommandSpec kServe{
    "serve",
    "",
    "Serve the identity and matchmaking services on loopback, in the foreground",
    "Listens with HTTPS on 127.0.0.1 and ::1 and logs one line per request on standard\n"
    "error. On first start it creates, in the state directory, a CA, a server certificate\n"
    "and the key that signs tokens, and the database. Ctrl-C or SIGTERM stops it.\n"
    "It is ready once it has printed 'serving https://localhost:PORT'; then the state\n"
    "directory's serve.port holds the port (until it stops) and GET /ready answers 200.",
    {kDirFlag, kServePortFlag},
    0,
    0};
const CommandSpec kEnv{
    "env",
    "",
    "Print the shell lines that point tavrik at the sandbox",
    "Use it as:  eval \"$(tavrik-sandbox env)\"\n"
    "It sets TAVRIK_IDENTITY_DOMAIN, TAVRIK_MATCHMAKING_DOMAIN, SSL_CERT_FILE (the system\n"
    "roots plus the sandbox CA) and BROWSER (the headless approver). The port is --port,\n"
    "else the one a running serve of the state directory listens on, else 7443.\n"
    "It rewrites the state directory's ca-bundle.pem and browser. To undo it:\n"
    "  unset TAVRIK_IDENTITY_DOMAIN TAVRIK_MATCHMAKING_DOMAIN SSL_CERT_FILE BROWSER",
    {kDirFlag, kPortFlag},
    0,
    0};
const CommandSpec kApprove{
    "approve",
    "URL",
    "Approve a sign-in: open tavrik's authorize URL and follow it to tavrik's listener",
    "A headless browser, for BROWSER: like a URL opener it returns at once and visits the\n"
    "URL in the background (--wait stays until the visit is done). The sandbox CA is\n"
    "trusted through --ca, else SSL_CERT_FILE, else the state directory's ca.pem.",
    {{"ca", "FILE", "CA certificate(s) to trust"},
     kDirFlag,
     {"wait", "yes|no", "stay in the foreground until the visit is done (default no)"}},
    1,
    1};
const CommandSpec kUserAdd{
    "user add",
    "NAME",
    "Add a user for the legacy password sign-in",
    "The password is read from standard input (asked for twice, without echo, on a\n"
    "terminal). It is stored as a salted scrypt hash. The state directory must exist\n"
    "(serve creates it).",
    {kDirFlag,
     {"email", "ADDRESS",
      "e-mail address in the user's tokens (default NAME@tavrik-sandbox.localhost)"}},
    1,
    1};
const CommandSpec kLogsAdd{
    "logs add",
    "",
    "Store log lines of a match function, read from standard input",
    "Each line of standard input becomes one log line with the current time; tavrik mm logs\n"
    "shows them. Plain text and structured JSON lines are both fine; text that is not\n"
    "UTF-8 is refused, and then nothing is stored. The state directory must exist\n"
    "(serve creates it).",
    {kDirFlag,
     {"project", "ID", "project id (required)"},
     {"function", "NAME", "match function name (required)"},
     {"instance", "NAME", "instance that wrote the lines (default instance-1)"}},
    0,
    0};

const CommandSpec kToken{
    "token",
    "",
    "Print an access token for TAVRIK_TOKEN, without a browser",
    "The token is signed with the state directory's key, for the sandbox user and for the\n"
    "one project given; tavrik sends it as it is when it is in TAVRIK_TOKEN:\n"
    "  export TAVRIK_TOKEN=\"$(tavrik-sandbox token --project my-project)\"\n"
    "The state directory must exist (serve creates it).",
    {kDirFlag,
     {"project", "ID", "project the token is for (required)"},
     {"ttl", "SECONDS", "lifetime in seconds (default 3600)"}},
    0,
    0};
// Run splits exec's arguments at "--" before Parse sees them, so this spec applies only to the
// flags in front of "--".
const CommandSpec kExec{
    "exec",
    "-- CMD [ARGS...]",
    "Start a sandbox, run a command against it, stop the sandbox",
    "Serves (on a free port unless --port is given), waits until the sandbox is ready,\n"
    "runs CMD with the variables of 'tavrik-sandbox env' set, and TAVRIK_SANDBOX_DIR and\n"
    "TAVRIK_SANDBOX_PORT, then stops the sandbox and exits with CMD's exit status. The\n"
    "sandbox's request log goes to serve.log in the state directory.",
    {kDirFlag, {"port", "N", "HTTPS port on 127.0.0.1 and ::1 (default 0: a free port)"}},
    0,
    0};

// The default of 30 seconds named here is the initial value in waitReady.
const CommandSpec kWait{
    "wait",
    "",
    "Wait until the sandbox serving the state directory is ready",
    "Exits with status 0 as soon as a serve of the state directory accepts connections,\n"
    "and with status 1 when none does within the time limit. For scripts:\n"
    "  tavrik-sandbox serve & tavrik-sandbox wait",
    {kDirFlag, {"timeout", "SECONDS", "how long to wait (default 30)"}},
    0,
    0};

// Printed to standard output for --help, and to standard error (with status 1) when no argument is
// given at all.
const char* const kTopHelp =
    "tavrik-sandbox: a local stand-in for the identity and matchmaking services\n"
    "\n"
    "Usage:\n"
    "  tavrik-sandbox COMMAND [flags]\n"
    "\n"
    "Commands:\n"
    "  serve       Serve both services on loopback, in the foreground\n"
    "  env         Print the shell lines that point tavrik at the sandbox\n"
    "  token       Print an access token for TAVRIK_TOKEN, without a browser\n"
    "  exec        Start a sandbox, run a command against it, stop the sandbox\n"
    "  wait        Wait until the sandbox is ready\n"
    "  approve     Approve a sign-in (a headless browser for BROWSER)\n"
    "  user add    Add a user for the legacy password sign-in\n"
    "  logs add    Store log lines of a match function, read from standard input\n"
    "\n"
    "Quick start:\n"
    "  tavrik-sandbox serve &\n"
    "  tavrik-sandbox wait\n"
    "  eval \"$(tavrik-sandbox env)\"\n"
    "  tavrik config set --name env --value prod\n"
    "  tavrik config set --name project --value my-project\n"
    "  tavrik mm config list\n"
    "\n"
    "In a pipeline (no browser; a free port):\n"
    "  tavrik config set --name project --value my-project\n"
    "  tavrik-sandbox exec -- sh -c \\\n"
    "    'TAVRIK_TOKEN=$(tavrik-sandbox token --project my-project) tavrik mm config list'\n"
    "\n"
    "Run 'tavrik-sandbox COMMAND --help' for more about a command, and\n"
    "'tavrik-sandbox --version' for the version.\n";

// ---- helpers ----

int fail(const std::string& message) {
    // Every failure ends in status 1, so callers can write 'return fail(...)'.
    std::cerr << "tavrik-sandbox: " << message << "\n";
    return 1;
}

// The hint names spec.path, so a two-word command's error points to e.g. 'tavrik-sandbox user add
// --help'.
int usageError(const CommandSpec& spec, const Error& e) {
    return fail(e.message() + "\nRun 'tavrik-sandbox " + spec.path + " --help' for usage.");
}

// Single-quotes the string for a POSIX shell; each embedded quote becomes '\'' (close, escaped
// quote, reopen), so it's becomes 'it'\''s' and the shell reads back the exact bytes.
std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// --dir, then TAVRIK_SANDBOX_DIR, are made absolute and normalized (from /tmp, ./s/../x gives
// /tmp/x), so the path still means the same place when it is written into scripts or passed to a
// child serve.
std::string stateDir(const ParsedArgs& args) {
    if (auto d = args.flag("dir")) return fs::absolute(*d).lexically_normal().string();
    if (const char* d = std::getenv("TAVRIK_SANDBOX_DIR"); d && *d)
        return fs::absolute(d).lexically_normal().string();
    const char* xdg = std::getenv("XDG_STATE_HOME");
    // XDG_STATE_HOME counts only when absolute; a relative or empty value falls through to HOME,
    // and a missing HOME to the current directory.
    if (xdg && *xdg == '/') return std::string(xdg) + "/tavrik-sandbox";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/state/tavrik-sandbox";
}

// Creates the directory (private to the user) when missing; an existing
// one must be a directory we can write.
Error prepareDir(const std::string& dir) {
    // chmod 0700 applies only to a directory created here, and only to its last component; an
    // existing directory keeps its mode.
    std::error_code ec;
    if (!fs::exists(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec) return Error("state directory " + dir + ": " + ec.message());
        ::chmod(dir.c_str(), 0700);
    }
    if (!fs::is_directory(dir, ec)) return Error("state directory " + dir + ": not a directory");
    // All three permissions are needed because the state files are created, read and replaced
    // inside the directory.
    if (::access(dir.c_str(), R_OK | W_OK | X_OK) != 0)
        return Error("state directory " + dir + ": " + std::strerror(errno));
    return {};
}

// --port, else TAVRIK_SANDBOX_PORT, else 7443.
Result<int> portOf(const ParsedArgs& args, bool allowAny) {
    // A bad --port error is returned as it is; a bad TAVRIK_SANDBOX_PORT is wrapped with the
    // variable's name so the user sees where the value came from.
    if (auto p = args.flag("port")) return ParsePort(*p, allowAny);
    if (const char* p = std::getenv("TAVRIK_SANDBOX_PORT"); p && *p) {
        auto parsed = ParsePort(p, allowAny);
        if (!parsed) return wrap("TAVRIK_SANDBOX_PORT", parsed.error());
        return parsed;
    }
    return kDefaultPort;
}

// The port that a running serve of `dir` listens on: serve writes it to
// serve.port once it accepts connections and holds serve.lock while it runs
// (a serve killed with SIGKILL leaves the file but not the lock).
std::optional<int> runningPort(const std::string& dir) {
    // Opened read-only without O_CREAT, so probing never creates the lock file, and a missing file
    // means no serve ever ran here.
    int lock = ::open((dir + "/serve.lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (lock < 0) return std::nullopt;
    // A shared non-blocking lock is granted only when no process holds serve's exclusive one, so
    // success means no serve is running; closing the descriptor drops the probe's lock at once.
    const bool free = ::flock(lock, LOCK_SH | LOCK_NB) == 0;
    ::close(lock);
    if (free) return std::nullopt;
    std::ifstream in(dir + "/serve.port");
    int port = 0;
    // A stale, empty or out-of-range serve.port yields nothing, as does any value outside 1 to
    // 65535.
    if (!(in >> port) || port <= 0 || port > 65535) return std::nullopt;
    return port;
}

// Writes path.tmp and renames it over path, so a reader of path sees the old text or the whole new
// text, never a partial write; also used for plain files with mode 0644.
Error writeExecutable(const std::string& path, const std::string& text, mode_t mode) {
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << text;
        // Flushing before the stream closes is what surfaces a write error while the rename can
        // still be skipped.
        if (!out.flush()) return Error(tmp + ": cannot write");
    }
    ::chmod(tmp.c_str(), mode);
    if (::rename(tmp.c_str(), path.c_str()) != 0) return Error(path + ": " + std::strerror(errno));
    return {};
}

// /proc/self/exe names the running binary, so the approver script and exec's child serve run this
// same program; on error the bare program name is used instead.
std::string selfPath() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("tavrik-sandbox") : p.string();
}

// Holds the opened state of one directory; the store is owned through a unique_ptr, which makes
// State move-only and is why openState moves it into the Result.
struct State {
    std::string dir;
    tls::Material material;
    std::unique_ptr<store::Store> store;
};

// `mustExist`: for commands that add to a sandbox's state, which would
// otherwise land, unseen, in a new directory that no serve reads.
Result<State> openState(const std::string& dir, bool mustExist = false) {
    // Checked before prepareDir, so a mistyped --dir is reported without creating that directory.
    if (mustExist && !fs::exists(dir + "/sandbox.db"))
        return Error("no sandbox state in " + dir +
                     ": give the --dir that serve uses (serve creates the state)");
    // The directory must exist and be writable before LoadOrCreate and the database open use files
    // inside it.
    if (auto e = prepareDir(dir)) return e;
    State s;
    s.dir = dir;
    auto m = tls::LoadOrCreate(dir);
    if (!m) return m.error();
    s.material = std::move(*m);
    auto st = store::Store::Open(dir + "/sandbox.db");
    if (!st) return wrap("state database", st.error());
    s.store = std::move(*st);
    return s;
}

// ---- serve ----

int serve(const ParsedArgs& args) {
    // allowAny is true only here and in exec, the two commands whose help describes port 0 as a
    // free port.
    auto port = portOf(args, /*allowAny=*/true);
    if (!port) return usageError(kServe, port.error());
    const std::string dir = stateDir(args);
    if (auto e = prepareDir(dir)) return fail(e.message());
    // One server per directory: a second would sweep the first's uploads.
    int lock = ::open((dir + "/serve.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0)
        return fail("another tavrik-sandbox is already serving " + dir);
    // Opening the state only after taking the lock keeps the upload sweep to the lock holder.
    auto state = openState(dir);
    if (!state) return fail(state.error().message());
    if (auto e = state->store->SweepAbandonedUploads())
        return fail("state database: " + e.message());

    // Signals are taken by sigwait below, never by a server thread.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // Must happen before server.Start creates threads, because new threads inherit the creating
    // thread's signal mask.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    tls::TokenSigner signer(state->material.signingKey);
    identity::IdentityService identity(*state->store, signer, platform::NewSystemClock());
    matchmaking::MatchmakingService mm(*state->store, signer, platform::NewSystemClock());
    http::Server server(state->material, identity, mm, stderr);
    // With port 0 the listener gets a free port; server.port() reports the port actually bound,
    // and that is what serve.port and the ready line carry.
    if (auto e = server.Listen(*port)) return fail(e.message());
    server.Start();
    const std::string portFile = dir + "/serve.port";
    // Written only after Start, so a port read from this file belongs to a server that already
    // accepts connections.
    if (auto e = writeExecutable(portFile, std::to_string(server.port()) + "\n", 0644))
        return fail(e.message());
    std::string on;
    for (const auto& a : server.addresses()) on += (on.empty() ? "" : " and ") + a;
    std::fprintf(stderr,
                 "tavrik-sandbox: serving https://localhost:%d on %s from %s (Ctrl-C stops)\n",
                 server.port(), on.c_str(), dir.c_str());
    // Flushed at once because exec reads this line from the log file while serve is still running.
    std::fflush(stderr);
    int sig = 0;
    // Blocks until SIGINT or SIGTERM; both stay blocked, so this is the only place they are
    // received.
    sigwait(&stop, &sig);
    std::fprintf(stderr, "tavrik-sandbox: stopping\n");
    ::unlink(portFile.c_str());
    server.Stop();
    return 0;
}

// ---- env ----

// The variables that point tavrik at the sandbox of `dir` on `port`; writes
// the CA bundle and the approver script they name.
Result<std::vector<std::pair<std::string, std::string>>> envVariables(const std::string& dir,
                                                                      int port) {
    if (auto e = prepareDir(dir)) return e;
    auto material = tls::LoadOrCreate(dir);
    if (!material) return material.error();

    // The system's roots too, so that other programs of the same shell still
    // reach the internet.
    std::string bundle;
    // The first readable system bundle wins; the added newline keeps the sandbox CA's PEM header
    // on its own line even if that file lacks a final newline, and with neither file present the
    // bundle holds only the sandbox CA.
    for (const char* system :
         {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt"}) {
        std::ifstream in(system);
        if (!in) continue;
        std::stringstream ss;
        ss << in.rdbuf();
        bundle = ss.str() + "\n";
        break;
    }
    std::ifstream ca(material->caFile);
    std::stringstream caText;
    caText << ca.rdbuf();
    bundle += caText.str();
    const std::string bundlePath = dir + "/ca-bundle.pem";
    if (auto e = writeExecutable(bundlePath, bundle, 0644)) return e;

    const std::string browser = dir + "/browser";
    // The approver script re-runs this binary's approve with the sandbox CA, and the arguments the
    // opener is called with follow after "--".
    const std::string script =
        "#!/bin/sh\n# The sandbox's headless approver, for BROWSER (written by tavrik-sandbox "
        "env).\nexec " +
        shellQuote(selfPath()) + " approve --ca " + shellQuote(material->caFile) + " -- \"$@\"\n";
    if (auto e = writeExecutable(browser, script, 0755)) return e;

    // One server serves both services, so both domains get the same host:port.
    const std::string domain = "localhost:" + std::to_string(port);
    return std::vector<std::pair<std::string, std::string>>{{"TAVRIK_IDENTITY_DOMAIN", domain},
                                                            {"TAVRIK_MATCHMAKING_DOMAIN", domain},
                                                            {"SSL_CERT_FILE", bundlePath},
                                                            {"BROWSER", browser}};
}

int env(const ParsedArgs& args) {
    const std::string dir = stateDir(args);
    int port = kDefaultPort;
    // An explicit --port, or no running serve, goes through portOf (flag, TAVRIK_SANDBOX_PORT,
    // 7443); otherwise the running serve's port wins, e.g. a serve started with --port 0 that
    // bound 41234 gives localhost:41234.
    if (args.flag("port") || !runningPort(dir)) {
        auto p = portOf(args, /*allowAny=*/false);
        if (!p) return usageError(kEnv, p.error());
        port = *p;
    } else {
        port = *runningPort(dir);
    }
    auto vars = envVariables(dir, port);
    if (!vars) return fail(vars.error().message());
    // Every value is shell-quoted so the output can be given to eval.
    for (const auto& [name, value] : *vars)
        std::cout << "export " << name << "=" << shellQuote(value) << "\n";
    return 0;
}

// ---- token ----

int token(const ParsedArgs& args) {
    auto project = args.flag("project");
    if (!project || project->empty()) return usageError(kToken, Error("--project is required"));
    if (!http::IsUTF8(*project)) return usageError(kToken, Error("--project is not valid UTF-8"));
    std::int64_t ttl = identity::kAccessTokenSeconds;
    if (auto t = args.flag("ttl")) {
        // Digits only and at most 8 of them, so stoll cannot overflow and the largest value is
        // 99999999; "0" fails the lower bound, while "0060" passes and gives 60 seconds.
        if (t->empty() || t->size() > 8 ||
            t->find_first_not_of("0123456789") != std::string::npos || std::stoll(*t) < 1)
            return usageError(kToken, Error("--ttl takes a number of seconds from 1 to "
                                            "99999999, not '" +
                                            *t + "'"));
        ttl = std::stoll(*t);
    }
    const std::string dir = stateDir(args);
    // Only the signing key is needed, and checking for it keeps a mistyped --dir from getting a
    // fresh state that no serve reads.
    if (!fs::exists(dir + "/signing-key.pem"))
        return fail("no sandbox state in " + dir +
                    ": give the --dir that serve uses (serve creates the state)");
    auto material = tls::LoadOrCreate(dir);
    if (!material) return fail(material.error().message());
    tls::TokenSigner signer(material->signingKey);
    // The claims describe the built-in sandbox user and client, issued now in seconds; the project
    // claim is added on top.
    nlohmann::json claims =
        identity::AccessClaims(identity::kSandboxUser, identity::kSandboxEmail,
                               identity::kLegacyClient, nowMillis() / 1000, ttl);
    claims["project"] = *project;
    std::cout << signer.Sign(claims) << "\n";
    return 0;
}

// ---- wait ----

bool accepts(int port) {
    // Probes only IPv4 loopback, although serve also listens on ::1; a completed connect means a
    // listener on that port.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

int waitReady(const ParsedArgs& args) {
    int seconds = 30;
    if (auto t = args.flag("timeout")) {
        // At most 6 digits, so stoi cannot overflow; 0 is allowed and means a single check.
        if (t->empty() || t->size() > 6 || t->find_first_not_of("0123456789") != std::string::npos)
            return usageError(kWait,
                              Error("--timeout takes a number of seconds, not '" + *t + "'"));
        seconds = std::stoi(*t);
    }
    const std::string dir = stateDir(args);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        // The check runs before the deadline test, so even a timeout of 0 tries once; a serve.port
        // left by a killed serve fails runningPort because its lock is gone, and then the loop
        // polls every 50 ms.
        if (auto port = runningPort(dir); port && accepts(*port)) return 0;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fail("no tavrik-sandbox serve of " + dir + " became ready within " +
                std::to_string(seconds) + " s");
}

// ---- exec ----

int statusOf(int raw) {
    // Follows the shell's convention for a killed process, 128 plus the signal: SIGTERM (15) gives
    // 143. waitpid is never given WUNTRACED here, so only exits and kills arrive.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// The pid of exec's running command, 0 while there is none; volatile sig_atomic_t so the signal
// handler reads the current value.
volatile sig_atomic_t forwardTo = 0;

// SIGTERM goes on to the command; Ctrl-C's SIGINT reaches it from the
// terminal anyway, and exec waits for the command either way.
void forwardSignal(int sig) {
    // SIGINT is caught but otherwise ignored here, so exec keeps waiting for its command instead
    // of dying with it.
    if (sig == SIGTERM && forwardTo > 0) ::kill(forwardTo, sig);
}

// The sandbox as a child process; its log in `log`.  The port it listens
// on, or nothing (with the child gone) when it did not start.
std::optional<int> startServe(const std::string& dir, int port, const std::string& log,
                              pid_t& pid) {
    // Emptied before the child starts: the last run's line must not be
    // taken for this one's.
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The log descriptor is O_CLOEXEC, but the copy dup2 makes onto standard error does not keep
    // that flag, so serve inherits it across execl.
    pid = ::fork();
    if (pid < 0) {
        if (fd >= 0) ::close(fd);
        return std::nullopt;
    }
    // In the child: standard error goes to the log and the other two streams to /dev/null;
    // _exit(127) ends a failed execl without running the parent's exit handlers or flushing its
    // copied stdio buffers.
    if (pid == 0) {
        if (fd >= 0) ::dup2(fd, STDERR_FILENO);
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
        }
        const std::string self = selfPath(), p = std::to_string(port);
        ::execl(self.c_str(), self.c_str(), "serve", "--dir", dir.c_str(), "--port", p.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (fd >= 0) ::close(fd);
    const std::string marker = "serving https://localhost:";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        if (auto at = text.str().find(marker); at != std::string::npos)
            return std::atoi(text.str().c_str() + at + marker.size());
        int raw = 0;
        // A child that already exited is reaped here, and pid becomes -1 so the caller neither
        // signals nor waits for it again; on a timeout pid stays set for the caller to kill.
        if (::waitpid(pid, &raw, WNOHANG) == pid) {
            pid = -1;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

int execCommand(const ParsedArgs& args, const std::vector<std::string>& command) {
    if (command.empty())
        return usageError(kExec,
                          Error("missing CMD (usage: tavrik-sandbox exec -- CMD [ARGS...])"));
    // Unlike serve, exec ignores TAVRIK_SANDBOX_PORT and 7443: without --port it always asks for a
    // free port.
    int port = 0;
    if (auto p = args.flag("port")) {
        auto parsed = ParsePort(*p, /*allowAny=*/true);
        if (!parsed) return usageError(kExec, parsed.error());
        port = *parsed;
    }
    const std::string dir = stateDir(args);
    if (auto e = prepareDir(dir)) return fail(e.message());
    const std::string log = dir + "/serve.log";

    // Ctrl-C reaches the whole group; the command's end is what ends exec.
    struct sigaction forward {};
    // A handler, not SIG_IGN: caught signals reset to default in a program started by exec while
    // ignored ones stay ignored, so the sandbox and the command still get normal Ctrl-C handling.
    forward.sa_handler = forwardSignal;
    sigemptyset(&forward.sa_mask);
    ::sigaction(SIGINT, &forward, nullptr);
    ::sigaction(SIGTERM, &forward, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    pid_t sandbox = -1;
    auto bound = startServe(dir, port, log, sandbox);
    // SIGTERM lets serve's sigwait return and remove serve.port; waitpid is retried on EINTR
    // because the handler above is installed without SA_RESTART. Returns serve's status, or 0 when
    // no child is left.
    auto stopSandbox = [&] {
        if (sandbox <= 0) return 0;
        ::kill(sandbox, SIGTERM);
        int raw = 0;
        while (::waitpid(sandbox, &raw, 0) < 0 && errno == EINTR) {
        }
        sandbox = -1;
        return statusOf(raw);
    };
    if (!bound) {
        // SIGKILL first, for a child that is alive but never printed its ready line; stopSandbox
        // then reaps it before the log is shown.
        if (sandbox > 0) ::kill(sandbox, SIGKILL);
        stopSandbox();
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        return fail("the sandbox did not start (its log, " + log + "):\n" + text.str());
    }
    auto vars = envVariables(dir, *bound);
    if (!vars) {
        stopSandbox();
        return fail(vars.error().message());
    }
    vars->emplace_back("TAVRIK_SANDBOX_DIR", dir);
    vars->emplace_back("TAVRIK_SANDBOX_PORT", std::to_string(*bound));

    // Flushed before fork so buffered output is not written a second time by the child.
    std::cout.flush();
    pid_t child = ::fork();
    if (child < 0) {
        stopSandbox();
        return fail(std::string("fork: ") + std::strerror(errno));
    }
    if (child == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        // The variables are set only in the child, leaving exec's own environment untouched;
        // execvp searches PATH for the command.
        for (const auto& [name, value] : *vars) ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        std::fprintf(stderr, "tavrik-sandbox: cannot run %s: %s\n", command[0].c_str(),
                     std::strerror(errno));
        ::_exit(127);
    }
    // Set only once the command exists; a SIGTERM before this line is caught but not passed on.
    forwardTo = child;
    int raw = 0;
    while (::waitpid(child, &raw, 0) < 0 && errno == EINTR) {
    }
    forwardTo = 0;
    // A failing sandbox is only reported; exec's status is always the command's.
    if (int served = stopSandbox(); served != 0)
        std::fprintf(stderr, "tavrik-sandbox: the sandbox stopped with status %d (see %s)\n",
                     served, log.c_str());
    return statusOf(raw);
}

// ---- approve ----

int approve(const ParsedArgs& args) {
    ApproveOptions options;
    // The URL is the command's one word; the CA comes from --ca, else SSL_CERT_FILE, else the
    // state directory's ca.pem.
    options.url = args.words[0];
    if (auto ca = args.flag("ca")) {
        options.caFile = *ca;
    } else if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f) {
        options.caFile = f;
    } else {
        options.caFile = stateDir(args) + "/ca.pem";
    }
    const std::string wait = args.flag("wait").value_or("no");
    if (wait != "yes" && wait != "no")
        return usageError(kApprove, Error("--wait takes yes or no, not '" + wait + "'"));
    if (wait == "no") {
        // A URL opener returns at once; the sign-in waits for the code only
        // after the opener has finished, so the visit must go on without us.
        std::cout.flush();
        // The parent returns 0 at once as a URL opener does; the child goes on with the visit.
        pid_t pid = ::fork();
        if (pid < 0) return fail(std::string("fork: ") + std::strerror(errno));
        if (pid > 0) return 0;
        ::setsid();
        // The caller may read its output until it closes; only failures are reported.
        int null = ::open("/dev/null", O_RDWR);
        // Standard output goes to /dev/null so a caller reading it sees end of file when the
        // parent exits; standard error stays open for failures.
        if (null >= 0) ::dup2(null, STDOUT_FILENO);
    }
    if (auto e = Approve(options)) return fail("approve: " + e.message());
    return 0;
}

// ---- user add ----

Result<std::string> readPassword(const std::string& name) {
    std::string password;
    // From a pipe, one line is the password; completely empty input is an error, a last line
    // without a newline is still read, and an empty line gives an empty password that userAdd
    // refuses.
    if (!::isatty(STDIN_FILENO)) {
        if (!std::getline(std::cin, password) && password.empty())
            return Error("no password on standard input");
        return password;
    }
    termios saved{};
    ::tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    // Only ECHO is cleared; TCSAFLUSH also drops input typed before the prompt, and the saved
    // settings are restored before the two entries are compared.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    std::string again;
    std::cerr << "Password for " << name << ": " << std::flush;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::getline(std::cin, password);
    std::cerr << "\nRepeat the password: " << std::flush;
    std::getline(std::cin, again);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::cerr << "\n";
    if (password != again) return Error("the passwords differ");
    return password;
}

int userAdd(const ParsedArgs& args) {
    const std::string name = args.words[0];
    // The name must be non-empty and hold no space, tab or line break.
    if (name.empty() || name.find_first_of(" \t\r\n") != std::string::npos)
        return usageError(kUserAdd, Error("a user name must be one word, not '" + name + "'"));
    // Without --email, a name that contains '@' is used as the address itself; otherwise 'ann'
    // becomes ann@tavrik-sandbox.localhost.
    std::string email = args.flag("email").value_or(
        name.find('@') != std::string::npos ? name : name + "@tavrik-sandbox.localhost");
    if (!http::IsUTF8(name) || !http::IsUTF8(email))
        return usageError(kUserAdd, Error("the user name and e-mail address must be UTF-8"));
    // The state is opened before the password prompt, so a wrong --dir fails without asking for
    // one.
    auto state = openState(stateDir(args), /*mustExist=*/true);
    if (!state) return fail(state.error().message());
    auto password = readPassword(name);
    if (!password) return fail(password.error().message());
    if (password->empty()) return fail("the password is empty");
    store::User user{name, email, identity::HashPassword(*password), nowMillis()};
    if (auto e = state->store->AddUser(user)) return fail(e.message());
    std::cout << "added user " << name << " <" << email << ">\n";
    return 0;
}

// ---- logs add ----

int logsAdd(const ParsedArgs& args) {
    auto project = args.flag("project"), function = args.flag("function");
    if (!project || project->empty()) return usageError(kLogsAdd, Error("--project is required"));
    if (!function || function->empty())
        return usageError(kLogsAdd, Error("--function is required"));
    const std::string instance = args.flag("instance").value_or("instance-1");
    if (!http::IsUTF8(*project) || !http::IsUTF8(*function) || !http::IsUTF8(instance))
        return usageError(kLogsAdd, Error("--project, --function and --instance must be UTF-8"));
    auto state = openState(stateDir(args), /*mustExist=*/true);
    if (!state) return fail(state.error().message());
    // Every line is checked before the store is called, so one bad line stores nothing; the
    // reported number is 1-based, and all stored lines share one timestamp.
    std::vector<std::string> lines;
    for (std::string line; std::getline(std::cin, line);) {
        if (!http::IsUTF8(line))
            return fail("line " + std::to_string(lines.size() + 1) +
                        " of standard input is not valid UTF-8; nothing was stored");
        lines.push_back(line);
    }
    // Empty input still reaches the store, with no lines, and reports 'stored 0 log lines'.
    if (auto e = state->store->AddLogLines(*project, *function, instance, lines, nowMillis()))
        return fail("state database: " + e.message());
    std::cout << "stored " << lines.size() << " log line" << (lines.size() == 1 ? "" : "s")
              << " of function " << *function << " (project " << *project << ", instance "
              << instance << ")\n";
    return 0;
}

}  // namespace

int Run(const std::vector<std::string>& all) {
    if (all.empty()) {
        std::cerr << kTopHelp;
        return 1;
    }
    if (all[0] == "--help" || all[0] == "-h" || all[0] == "help") {
        std::cout << kTopHelp;
        return 0;
    }
    if (all[0] == "--version" || all[0] == "version") {
        std::cout << "tavrik-sandbox " << TAVRIK_SANDBOX_VERSION << "\n";
        return 0;
    }
    // exec is split at the first "--" before parsing: 'exec --port 0 -- make test' parses {--port,
    // 0} and runs {make, test}; without "--" the command is empty and execCommand reports the
    // missing CMD.
    if (all[0] == "exec") {
        // Everything after "--" is the command's, --help included.
        auto dashes = std::find(all.begin() + 1, all.end(), std::string("--"));
        auto parsed = Parse(kExec, std::vector<std::string>(all.begin() + 1, dashes));
        if (!parsed) return usageError(kExec, parsed.error());
        if (parsed->help) {
            std::cout << HelpText(kExec);
            return 0;
        }
        if (!parsed->words.empty())
            return usageError(kExec, Error("the command goes after --: tavrik-sandbox exec -- " +
                                           parsed->words[0]));
        return execCommand(*parsed, std::vector<std::string>(
                                        dashes == all.end() ? all.end() : dashes + 1, all.end()));
    }
    // One row per command: its spec for parsing and help, and the function that runs it.
    struct Entry {
        const CommandSpec* spec;
        int (*action)(const ParsedArgs&);
    };
    static const Entry entries[] = {{&kServe, serve},    {&kEnv, env},         {&kToken, token},
                                    {&kWait, waitReady}, {&kApprove, approve}, {&kUserAdd, userAdd},
                                    {&kLogsAdd, logsAdd}};
    for (const auto& entry : entries) {
        const std::string& path = entry.spec->path;
        // A two-word path is matched against the first two arguments joined by a space, so 'user
        // add --dir d' gives "user add" and Parse gets {--dir, d}; a lone "user" never matches
        // "user add".
        std::size_t n = path.find(' ') == std::string::npos ? 1 : 2;
        std::string given = all[0];
        if (n == 2 && all.size() >= 2) given += " " + all[1];
        if (given != path) continue;
        auto parsed = Parse(
            *entry.spec, std::vector<std::string>(all.begin() + static_cast<long>(n), all.end()));
        if (!parsed) return usageError(*entry.spec, parsed.error());
        if (parsed->help) {
            std::cout << HelpText(*entry.spec);
            return 0;
        }
        return entry.action(*parsed);
    }
    // user and logs have one subcommand each, so their --help shows that subcommand's help.
    if ((all[0] == "user" || all[0] == "logs") && all.size() >= 2 &&
        (all[1] == "--help" || all[1] == "-h")) {
        std::cout << HelpText(all[0] == "user" ? kUserAdd : kLogsAdd);
        return 0;
    }
    if (all[0] == "user" || all[0] == "logs")
        return fail("'" + all[0] + "' needs a subcommand: " + all[0] +
                    " add\nRun 'tavrik-sandbox --help' for usage.");
    return fail("unknown command '" + all[0] + "'\nRun 'tavrik-sandbox --help' for usage.");
}

}  // namespace tavrik::sandbox::cli
