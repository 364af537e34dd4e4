#include "sandbox/cli/commands.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "sandbox/cli/approve.h"
#include "sandbox/cli/args.h"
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

constexpr int kDefaultPort = 7443;

// ---- command descriptions ----

const FlagSpec kDirFlag{"dir", "DIR",
                        "state directory (default $XDG_STATE_HOME/tavrik-sandbox, else "
                        "~/.local/state/tavrik-sandbox)"};
const FlagSpec kPortFlag{"port", "N", "HTTPS port on 127.0.0.1 and ::1 (default 7443)"};

const CommandSpec kServe{
    "serve",
    "",
    "Serve the identity and matchmaking services on loopback, in the foreground",
    "Listens with HTTPS on 127.0.0.1 and ::1 and logs one line per request on standard\n"
    "error. On first start it creates, in the state directory, a CA, a server certificate\n"
    "and the key that signs tokens, and the database. Ctrl-C or SIGTERM stops it.",
    {kDirFlag, kPortFlag},
    0,
    0};
const CommandSpec kEnv{
    "env",
    "",
    "Print the shell lines that point tavrik at the sandbox",
    "Use it as:  eval \"$(tavrik-sandbox env)\"\n"
    "It sets TAVRIK_IDENTITY_DOMAIN, TAVRIK_MATCHMAKING_DOMAIN, SSL_CERT_FILE (the system\n"
    "roots plus the sandbox CA) and BROWSER (the headless approver).",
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
    "terminal). It is stored as a salted scrypt hash.",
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
    "shows them. Plain text and structured JSON lines are both fine.",
    {kDirFlag,
     {"project", "ID", "project id (required)"},
     {"function", "NAME", "match function name (required)"},
     {"instance", "NAME", "instance that wrote the lines (default instance-1)"}},
    0,
    0};

const char* const kTopHelp =
    "tavrik-sandbox: a local stand-in for the identity and matchmaking services\n"
    "\n"
    "Usage:\n"
    "  tavrik-sandbox COMMAND [flags]\n"
    "\n"
    "Commands:\n"
    "  serve       Serve both services on loopback, in the foreground\n"
    "  env         Print the shell lines that point tavrik at the sandbox\n"
    "  approve     Approve a sign-in (a headless browser for BROWSER)\n"
    "  user add    Add a user for the legacy password sign-in\n"
    "  logs add    Store log lines of a match function, read from standard input\n"
    "\n"
    "Quick start:\n"
    "  tavrik-sandbox serve &\n"
    "  eval \"$(tavrik-sandbox env)\"\n"
    "  tavrik config set env prod && tavrik config set project my-project\n"
    "  tavrik mm config list\n"
    "\n"
    "Run 'tavrik-sandbox COMMAND --help' for more about a command.\n";

// ---- helpers ----

int fail(const std::string& message) {
    std::cerr << "tavrik-sandbox: " << message << "\n";
    return 1;
}

int usageError(const CommandSpec& spec, const Error& e) {
    return fail(e.message() + "\nRun 'tavrik-sandbox " + spec.path + " --help' for usage.");
}

std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string stateDir(const ParsedArgs& args) {
    if (auto d = args.flag("dir")) return fs::absolute(*d).lexically_normal().string();
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (xdg && *xdg == '/') return std::string(xdg) + "/tavrik-sandbox";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/state/tavrik-sandbox";
}

// Creates the directory (private to the user) when missing; an existing
// one must be a directory we can write.
Error prepareDir(const std::string& dir) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec) return Error("state directory " + dir + ": " + ec.message());
        ::chmod(dir.c_str(), 0700);
    }
    if (!fs::is_directory(dir, ec)) return Error("state directory " + dir + ": not a directory");
    if (::access(dir.c_str(), R_OK | W_OK | X_OK) != 0)
        return Error("state directory " + dir + ": " + std::strerror(errno));
    return {};
}

Error writeExecutable(const std::string& path, const std::string& text, mode_t mode) {
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << text;
        if (!out.flush()) return Error(tmp + ": cannot write");
    }
    ::chmod(tmp.c_str(), mode);
    if (::rename(tmp.c_str(), path.c_str()) != 0) return Error(path + ": " + std::strerror(errno));
    return {};
}

std::string selfPath() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("tavrik-sandbox") : p.string();
}

struct State {
    std::string dir;
    tls::Material material;
    std::unique_ptr<store::Store> store;
};

Result<State> openState(const std::string& dir) {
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
    int port = kDefaultPort;
    if (auto p = args.flag("port")) {
        auto parsed = ParsePort(*p);
        if (!parsed) return usageError(kServe, parsed.error());
        port = *parsed;
    }
    const std::string dir = stateDir(args);
    if (auto e = prepareDir(dir)) return fail(e.message());
    // One server per directory: a second would sweep the first's uploads.
    int lock = ::open((dir + "/serve.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0)
        return fail("another tavrik-sandbox is already serving " + dir);
    auto state = openState(dir);
    if (!state) return fail(state.error().message());
    if (auto e = state->store->SweepAbandonedUploads())
        return fail("state database: " + e.message());

    // Signals are taken by sigwait below, never by a server thread.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    tls::TokenSigner signer(state->material.signingKey);
    identity::IdentityService identity(*state->store, signer, SystemClock());
    matchmaking::MatchmakingService mm(*state->store, signer, SystemClock());
    http::Server server(state->material, identity, mm, stderr);
    if (auto e = server.Listen(port)) return fail(e.message());
    server.Start();
    std::string on;
    for (const auto& a : server.addresses()) on += (on.empty() ? "" : " and ") + a;
    std::fprintf(stderr,
                 "tavrik-sandbox: serving https://localhost:%d on %s from %s (Ctrl-C stops)\n",
                 port, on.c_str(), dir.c_str());
    std::fflush(stderr);
    int sig = 0;
    sigwait(&stop, &sig);
    std::fprintf(stderr, "tavrik-sandbox: stopping\n");
    server.Stop();
    return 0;
}

// ---- env ----

int env(const ParsedArgs& args) {
    int port = kDefaultPort;
    if (auto p = args.flag("port")) {
        auto parsed = ParsePort(*p);
        if (!parsed) return usageError(kEnv, parsed.error());
        port = *parsed;
    }
    const std::string dir = stateDir(args);
    if (auto e = prepareDir(dir)) return fail(e.message());
    auto material = tls::LoadOrCreate(dir);
    if (!material) return fail(material.error().message());

    // The system's roots too, so that other programs of the same shell still
    // reach the internet.
    std::string bundle;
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
    if (auto e = writeExecutable(bundlePath, bundle, 0644)) return fail(e.message());

    const std::string browser = dir + "/browser";
    const std::string script =
        "#!/bin/sh\n# The sandbox's headless approver, for BROWSER (written by tavrik-sandbox "
        "env).\nexec " +
        shellQuote(selfPath()) + " approve --ca " + shellQuote(material->caFile) + " -- \"$@\"\n";
    if (auto e = writeExecutable(browser, script, 0755)) return fail(e.message());

    const std::string domain = "localhost:" + std::to_string(port);
    std::cout << "export TAVRIK_IDENTITY_DOMAIN=" << shellQuote(domain) << "\n"
              << "export TAVRIK_MATCHMAKING_DOMAIN=" << shellQuote(domain) << "\n"
              << "export SSL_CERT_FILE=" << shellQuote(bundlePath) << "\n"
              << "export BROWSER=" << shellQuote(browser) << "\n";
    return 0;
}

// ---- approve ----

int approve(const ParsedArgs& args) {
    ApproveOptions options;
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
        pid_t pid = ::fork();
        if (pid < 0) return fail(std::string("fork: ") + std::strerror(errno));
        if (pid > 0) return 0;
        ::setsid();
        // The caller may read its output until it closes; only failures are reported.
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) ::dup2(null, STDOUT_FILENO);
    }
    if (auto e = Approve(options)) return fail("approve: " + e.message());
    return 0;
}

// ---- user add ----

Result<std::string> readPassword(const std::string& name) {
    std::string password;
    if (!::isatty(STDIN_FILENO)) {
        if (!std::getline(std::cin, password) && password.empty())
            return Error("no password on standard input");
        return password;
    }
    termios saved{};
    ::tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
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
    if (name.empty() || name.find_first_of(" \t\r\n") != std::string::npos)
        return usageError(kUserAdd, Error("a user name must be one word, not '" + name + "'"));
    std::string email = args.flag("email").value_or(
        name.find('@') != std::string::npos ? name : name + "@tavrik-sandbox.localhost");
    auto state = openState(stateDir(args));
    if (!state) return fail(state.error().message());
    auto password = readPassword(name);
    if (!password) return fail(password.error().message());
    if (password->empty()) return fail("the password is empty");
    store::User user{name, email, identity::HashPassword(*password), SystemClock()()};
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
    auto state = openState(stateDir(args));
    if (!state) return fail(state.error().message());
    std::vector<std::string> lines;
    for (std::string line; std::getline(std::cin, line);) lines.push_back(line);
    if (auto e = state->store->AddLogLines(*project, *function, instance, lines, SystemClock()()))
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
    struct Entry {
        const CommandSpec* spec;
        int (*action)(const ParsedArgs&);
    };
    static const Entry entries[] = {{&kServe, serve},
                                    {&kEnv, env},
                                    {&kApprove, approve},
                                    {&kUserAdd, userAdd},
                                    {&kLogsAdd, logsAdd}};
    for (const auto& entry : entries) {
        const std::string& path = entry.spec->path;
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
