#include "cli-common/utils/utils.h"

#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>

#include "cli-common/auth/corvane/credentials.h"
#include "cli-common/text/errno_text.h"
#include "cli-common/text/quote.h"

namespace tavrik::utils {

using text::ErrnoText;

namespace {

// ---- visible input ----

// Reads standard input one byte at a time so that nothing after the answer
// is consumed: a later prompt (or another program) reads the rest.
class RuneReader {
public:
    struct Rune {
        long code = -1;  // -1 at the end of input
        std::string bytes;
    };

    // The next character; at the end of input or on a read failure the code is
    // -1 (failure() tells which).
    Rune get() {
        if (hasPending_) {
            hasPending_ = false;
            return pending_;
        }
        Rune r;
        int b = nextByte();
        if (b < 0) return r;
        r.bytes.push_back(static_cast<char>(b));
        r.code = b;
        int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        if (more > 0) {
            long code = b & (0x3F >> more);
            for (int i = 0; i < more; ++i) {
                int c = nextByte();
                if (c < 0) return r;
                r.bytes.push_back(static_cast<char>(c));
                if ((c & 0xC0) != 0x80) return r;  // not a character we know; kept as bytes
                code = (code << 6) | (c & 0x3F);
            }
            r.code = code;
        }
        return r;
    }
    void unget(Rune r) {
        pending_ = std::move(r);
        hasPending_ = true;
    }
    const Error& failure() const { return failure_; }

private:
    int nextByte() {
        if (failure_) return -1;
        unsigned char b;
        for (;;) {
            ssize_t n = ::read(STDIN_FILENO, &b, 1);
            if (n == 1) return b;
            if (n == 0) return -1;
            if (errno == EINTR) continue;
            failure_ = Error("read /dev/stdin: " + ErrnoText(errno));
            return -1;
        }
    }

    Rune pending_;
    bool hasPending_ = false;
    Error failure_;
};

bool isSpaceRune(long r) {
    switch (r) {
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case ' ':
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return r >= 0x2000 && r <= 0x200A;
    }
}

// One word, and nothing but blanks after it on its line.
ScanResult scanWord() {
    RuneReader in;
    auto fail = [&](std::string answer, const Error& cause) {
        return ScanResult{std::move(answer), wrap("reading input", cause)};
    };
    for (;;) {
        RuneReader::Rune r = in.get();
        if (r.code < 0) break;
        if (r.code == '\r') {
            RuneReader::Rune next = in.get();
            bool lf = next.code == '\n';
            if (next.code >= 0) in.unget(std::move(next));
            if (lf) continue;
        }
        if (r.code == '\n') return fail("", Error("unexpected newline"));
        if (!isSpaceRune(r.code)) {
            in.unget(std::move(r));
            break;
        }
    }
    if (in.failure()) return fail("", in.failure());
    std::string word;
    for (;;) {
        RuneReader::Rune r = in.get();
        if (r.code < 0) break;
        if (isSpaceRune(r.code)) {
            in.unget(std::move(r));
            break;
        }
        word += r.bytes;
    }
    if (in.failure()) return fail("", in.failure());
    if (word.empty()) return fail("", Error("EOF"));
    for (;;) {
        RuneReader::Rune r = in.get();
        if (r.code < 0 || r.code == '\n') break;
        if (!isSpaceRune(r.code)) return fail(std::move(word), Error("expected newline"));
    }
    if (in.failure()) return fail(std::move(word), in.failure());
    return {std::move(word), {}};
}

// ---- hidden input ----

// While echo is off, an interrupt must not leave the user's terminal without
// echo: the handlers put the terminal back and then let the signal take its
// usual course.
struct termios gSavedTermios;
struct sigaction gPrevInt, gPrevTerm;

void restoreOnSignal(int sig) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTermios);
    ::sigaction(sig, sig == SIGINT ? &gPrevInt : &gPrevTerm, nullptr);
    ::raise(sig);
}

class SignalGuard {
public:
    SignalGuard() {
        struct sigaction sa {};
        sa.sa_handler = restoreOnSignal;
        sigemptyset(&sa.sa_mask);
        installed_[0] = install(SIGINT, sa, gPrevInt);
        installed_[1] = install(SIGTERM, sa, gPrevTerm);
    }
    ~SignalGuard() {
        if (installed_[0]) ::sigaction(SIGINT, &gPrevInt, nullptr);
        if (installed_[1]) ::sigaction(SIGTERM, &gPrevTerm, nullptr);
    }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

private:
    // A signal the process ignores stays ignored.
    static bool install(int sig, const struct sigaction& sa, struct sigaction& prev) {
        if (::sigaction(sig, nullptr, &prev) != 0 || prev.sa_handler == SIG_IGN) return false;
        return ::sigaction(sig, &sa, nullptr) == 0;
    }
    bool installed_[2] = {false, false};
};

ScanResult scanHidden() {
    auto fail = [](std::string answer, int err) {
        return ScanResult{std::move(answer), wrap("reading input", Error(ErrnoText(err)))};
    };
    struct termios old {};
    if (::tcgetattr(STDIN_FILENO, &old) != 0) return fail("", errno);
    struct termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ICANON | ISIG;
    quiet.c_iflag |= ICRNL;

    gSavedTermios = old;
    SignalGuard guard;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) return fail("", errno);

    std::string answer;
    int readErr = 0;
    bool sawEOF = false;
    for (;;) {
        char b;
        ssize_t n = ::read(STDIN_FILENO, &b, 1);
        if (n == 1) {
            if (b == '\n') break;
            if (b != '\r') answer.push_back(b);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            readErr = errno;
        } else {
            sawEOF = true;
        }
        break;
    }
    ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
    if (readErr != 0) return fail(std::move(answer), readErr);
    if (sawEOF && answer.empty())
        return ScanResult{std::move(answer), wrap("reading input", Error("EOF"))};
    return {std::move(answer), {}};
}

// ---- URL handling ----

bool isAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The URL without its path, or the parser's error.
Result<std::string> withoutPath(const std::string& raw) {
    auto parseError = [&](const std::string& why) {
        return Error("parse " + text::Quote(raw) + ": " + why);
    };
    for (unsigned char c : raw)
        if (c < 0x20 || c == 0x7F) return parseError("net/url: invalid control character in URL");

    std::string rest = raw, fragment, query, scheme;
    bool hasFragment = false;
    if (auto hash = rest.find('#'); hash != std::string::npos) {
        fragment = rest.substr(hash + 1);
        rest.resize(hash);
        hasFragment = true;
    }
    for (size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
            if (i == 0) break;
            continue;
        }
        if (c == ':') {
            if (i == 0) return parseError("missing protocol scheme");
            scheme = rest.substr(0, i);
            for (char& s : scheme)
                s = static_cast<char>(std::tolower(static_cast<unsigned char>(s)));
            rest.erase(0, i + 1);
        }
        break;
    }
    bool forceQuery = false;
    if (auto q = rest.find('?'); q != std::string::npos) {
        query = rest.substr(q + 1);
        forceQuery = query.empty() && q == rest.size() - 1;
        rest.resize(q);
    }
    std::string out = scheme.empty() ? "" : scheme + ":";
    if (rest.rfind("//", 0) == 0 && !(scheme.empty() && rest.rfind("///", 0) == 0)) {
        std::string authority = rest.substr(
            2, rest.find('/', 2) == std::string::npos ? std::string::npos : rest.find('/', 2) - 2);
        std::string host = authority.substr(
            authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
        std::string port;
        if (!host.empty() && host[0] == '[') {
            auto close = host.find(']');
            if (close == std::string::npos) return parseError("missing ']' in host");
            port = host.substr(close + 1);
            if (!port.empty() && port[0] != ':')
                return parseError("invalid port " + text::Quote(port) + " after host");
        } else if (auto colon = host.rfind(':'); colon != std::string::npos) {
            port = host.substr(colon);
        }
        for (size_t i = 1; i < port.size(); ++i)
            if (port[i] < '0' || port[i] > '9')
                return parseError("invalid port " + text::Quote(port) + " after host");
        out += "//" + authority;
    } else if (!scheme.empty() && !rest.empty() && rest[0] != '/') {
        out += rest;  // opaque form (mailto:...): it has no path to clear
    } else if (scheme.empty()) {
        auto colon = rest.find(':');
        if (colon != std::string::npos && colon < rest.find('/'))
            return parseError("first path segment in URL cannot contain colon");
    }
    if (forceQuery || !query.empty()) out += "?" + query;
    if (hasFragment && !fragment.empty()) out += "#" + fragment;
    return out;
}

}  // namespace

ScanResult ScanUserInput(const std::string& msg, bool hideInput) {
    std::cout << msg << '\n' << std::flush;
    return hideInput ? scanHidden() : scanWord();
}

Result<std::string> BuildOrlixIDURL(const std::string& apiURLString) {
    auto stripped = withoutPath(apiURLString);
    if (!stripped) return stripped.error();
    const std::string& text = *stripped;

    // "https://api", an optional "-", letters and digits, then "." and the
    // identity domain, anywhere in the text.
    const std::string& domain = corvane::identityDomain();
    bool matched = false;
    for (size_t at = text.find("https://api"); at != std::string::npos && !matched;
         at = text.find("https://api", at + 1)) {
        size_t i = at + 11;
        if (i < text.size() && text[i] == '-') ++i;
        while (i < text.size() && isAlnum(text[i])) ++i;
        matched =
            i < text.size() && text[i] == '.' && text.compare(i + 1, domain.size(), domain) == 0;
    }
    if (!matched) return Error("invalid format for Orlix API URL");

    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 3, "api") == 0) {
            out += "id";
            i += 3;
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace tavrik::utils
