// Redaction is done by hand on the text as it is, rather than by parsing it:
// a cut body, a malformed one or a message with JSON in it is redacted as
// well as a whole document, nothing recurses, and everything that is not a
// credential stays as the service wrote it.

#include "cli-common/platform/redact.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "cli-common/url/url.h"

namespace tavrik::platform {

namespace {

// Values found by their names are registered only up to these bounds: a
// hostile answer with a million token members, or one of a gigabyte, must
// not make every later text slower or the run larger.
constexpr std::size_t kMaxLearned = 64;
constexpr std::size_t kMaxLearnedLength = 16 * 1024;
// A name longer than this, written with every byte escaped, is no
// credential's name; it is not decoded.
constexpr std::size_t kMaxNameLength = 128;

bool equalFold(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool endsWithFold(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && equalFold(s.substr(s.size() - suffix.size()), suffix);
}

void note(std::vector<std::string>* found, std::string_view value) {
    if (found != nullptr && !value.empty()) found->emplace_back(value);
}

// The code unit of "\uXXXX" at `i`, or -1.
long escapedUnit(std::string_view s, std::size_t i) {
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
    long v = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        int h = url::HexValue(s[k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// One step through a text read with its escapes decoded: where the written
// unit ends and the bytes (UTF-8) it stands for.
struct Unit {
    std::size_t end = 0;
    char bytes[4] = {};
    std::size_t size = 0;

    void set(std::size_t at, char byte) {
        end = at;
        bytes[0] = byte;
        size = 1;
    }
    void setCodePoint(std::size_t at, unsigned long cp) {
        end = at;
        if (cp < 0x80) {
            set(at, static_cast<char>(cp));
            return;
        }
        const std::size_t n = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        static constexpr unsigned char lead[] = {0, 0, 0xC0, 0xE0, 0xF0};
        for (std::size_t k = n - 1; k > 0; --k, cp >>= 6)
            bytes[k] = static_cast<char>(0x80 | (cp & 0x3F));
        bytes[0] = static_cast<char>(lead[n] | cp);
        size = n;
    }
};

enum class Reading {
    AsWritten,
    // JSON escapes and %XX decoded.
    Decoded,
    // The same, with "+" read as a blank (a form value).
    DecodedPlusAsBlank,
};

Unit nextUnit(std::string_view s, std::size_t i, Reading reading) {
    Unit u;
    const char c = s[i];
    if (reading != Reading::AsWritten) {
        if (c == '\\' && i + 1 < s.size()) {
            if (long hi = escapedUnit(s, i); hi >= 0) {
                const long lo = escapedUnit(s, i + 6);
                if (hi >= 0xD800 && hi < 0xDC00 && lo >= 0xDC00 && lo < 0xE000)
                    u.setCodePoint(i + 12, 0x10000 +
                                               ((static_cast<unsigned long>(hi) - 0xD800) << 10) +
                                               static_cast<unsigned long>(lo - 0xDC00));
                else
                    u.setCodePoint(i + 6, static_cast<unsigned long>(hi));
                return u;
            }
            static constexpr std::string_view from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
            if (auto k = from.find(s[i + 1]); k != std::string_view::npos) {
                u.set(i + 2, to[k]);
                return u;
            }
        }
        if (c == '%' && i + 2 < s.size() && url::HexValue(s[i + 1]) >= 0 &&
            url::HexValue(s[i + 2]) >= 0) {
            u.set(i + 3, static_cast<char>(url::HexValue(s[i + 1]) * 16 + url::HexValue(s[i + 2])));
            return u;
        }
        if (c == '+' && reading == Reading::DecodedPlusAsBlank) {
            u.set(i + 1, ' ');
            return u;
        }
    }
    u.set(i + 1, c);
    return u;
}

// Marks in `hidden` the written spans of `text` that read as `secret`: a
// Knuth-Morris-Pratt search over the decoded bytes, linear in the text, with
// state proportional to the secret.
bool markSecret(std::string_view text, std::string_view secret, Reading reading,
                std::vector<bool>& hidden) {
    bool marked = false;
    const std::size_t n = secret.size();
    std::vector<std::size_t> fail(n, 0);
    for (std::size_t i = 1, k = 0; i < n; ++i) {
        while (k > 0 && secret[i] != secret[k]) k = fail[k - 1];
        if (secret[i] == secret[k]) ++k;
        fail[i] = k;
    }
    // The bytes a match can start at: the secret's first, and those that
    // may decode to it.  Between matches the search jumps from one to the
    // next (memchr), which keeps a long answer with no secret in it cheap.
    std::vector<char> starts{secret[0]};
    if (reading != Reading::AsWritten) {
        for (char c : {'\\', '%'})
            if (c != secret[0]) starts.push_back(c);
    }
    if (reading == Reading::DecodedPlusAsBlank && secret[0] == ' ') starts.push_back('+');
    std::vector<std::size_t> next(starts.size(), 0);
    auto nextStart = [&](std::size_t at) {
        std::size_t best = text.size();
        for (std::size_t k = 0; k < starts.size(); ++k) {
            if (next[k] < at) {
                const void* hit = std::memchr(text.data() + at, starts[k], text.size() - at);
                next[k] =
                    hit == nullptr
                        ? text.size()
                        : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
            }
            best = std::min(best, next[k]);
        }
        return best;
    };
    constexpr std::size_t kInsideUnit = std::string_view::npos;
    // Where each of the last n decoded bytes was written: its unit's start,
    // or kInsideUnit for the later bytes of a unit (no match starts there).
    std::vector<std::size_t> from(n);
    std::size_t matched = 0, produced = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (matched == 0) {
            i = nextStart(i);
            if (i == text.size()) break;
        }
        const Unit u = nextUnit(text, i, reading);
        for (std::size_t k = 0; k < u.size; ++k) {
            const char b = u.bytes[k];
            while (matched > 0 && secret[matched] != b) matched = fail[matched - 1];
            if (secret[matched] == b) ++matched;
            from[produced % n] = k == 0 ? i : kInsideUnit;
            ++produced;
            if (matched < n) continue;
            const std::size_t start = from[(produced - n) % n];
            if (start != kInsideUnit && k + 1 == u.size) {
                if (hidden.empty()) hidden.resize(text.size(), false);
                std::fill(hidden.begin() + static_cast<std::ptrdiff_t>(start),
                          hidden.begin() + static_cast<std::ptrdiff_t>(u.end), true);
                marked = true;
            }
            matched = fail[n - 1];
        }
        i = u.end;
    }
    return marked;
}

// A JSON string as written: from its opening quote to just past its closing
// one, or to the end of the text when it is not closed.
struct Str {
    std::size_t begin = 0, end = 0;
    bool closed = false;
};

Str stringAt(std::string_view s, std::size_t i) {
    for (std::size_t j = i + 1; j < s.size(); ++j) {
        if (s[j] == '\\')
            ++j;
        else if (s[j] == '"')
            return {i, j + 1, true};
    }
    return {i, s.size(), false};
}

// The contents of a JSON string, unescaped; an escape that is not one is
// kept as written.
std::string unescape(std::string_view s, Str str) {
    std::string_view body = s.substr(str.begin + 1, str.end - str.begin - 1);
    if (str.closed) body.remove_suffix(1);
    std::string out;
    for (std::size_t k = 0; k < body.size();) {
        const Unit u = nextUnit(body, k, Reading::Decoded);
        // "%XX" in a JSON string is two characters and two digits.
        if (body[k] == '%') {
            out += body[k++];
            continue;
        }
        out.append(u.bytes, u.size);
        k = u.end;
    }
    return out;
}

std::size_t skipSpace(std::string_view s, std::size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    return i;
}

// A scalar that is not a string: a number or a literal.
std::size_t scalarEnd(std::string_view s, std::size_t i) {
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' &&
           s[i] != '\t' && s[i] != '\n' && s[i] != '\r' && s[i] != '"' && s[i] != '{' &&
           s[i] != '[')
        ++i;
    return i;
}

bool startsNumber(char c) {
    return c == '-' || (c >= '0' && c <= '9');
}

// A text made of form pairs alone: no blank, quote, bracket or line inside.
bool readsAsForm(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (text.find('=') == std::string_view::npos) return false;
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= ' ' || u == 0x7f || c == '"' || c == '{' || c == '}' || c == '<' || c == '>' ||
               c == '[' || c == ']' || c == '\\';
    });
}

}  // namespace

bool IsSecretHeader(std::string_view name) {
    return equalFold(name, "Authorization") || equalFold(name, "Proxy-Authorization") ||
           equalFold(name, "Cookie") || equalFold(name, "Set-Cookie");
}

bool IsSecretMember(std::string_view name) {
    return endsWithFold(name, "token") || equalFold(name, "code_verifier") ||
           equalFold(name, "password") || equalFold(name, "client_secret");
}

bool IsSecretField(std::string_view name) {
    return IsSecretMember(name) || equalFold(name, "code");
}

std::string RedactForm(std::string_view form, std::vector<std::string>* found) {
    std::string out;
    out.reserve(form.size());
    for (std::size_t pos = 0; pos <= form.size();) {
        auto amp = form.find('&', pos);
        if (amp == std::string_view::npos) amp = form.size();
        std::string_view pair = form.substr(pos, amp - pos);
        auto eq = pair.find('=');
        if (eq != std::string_view::npos && IsSecretField(url::FormDecode(pair.substr(0, eq)))) {
            note(found, url::FormDecode(pair.substr(eq + 1)));
            out.append(pair.substr(0, eq + 1));
            out += kRedacted;
        } else {
            out.append(pair);
        }
        if (amp < form.size()) out += '&';
        pos = amp + 1;
    }
    return out;
}

std::string RedactURL(std::string_view url, std::vector<std::string>* found) {
    const auto hash = url.find('#');
    const auto q = url.substr(0, hash).find('?');
    std::string out(url.substr(0, std::min(q, hash)));
    if (q != std::string_view::npos) {
        out += '?';
        out += RedactForm(url.substr(q + 1, std::min(hash, url.size()) - q - 1), found);
    }
    if (hash != std::string_view::npos) {
        // An implicit grant hands its token over in the fragment.
        out += '#';
        out += RedactForm(url.substr(hash + 1), found);
    }
    return out;
}

std::string RedactJSON(std::string_view text, std::vector<std::string>* found) {
    std::string out;
    out.reserve(text.size());
    auto hide = [&](std::string_view written, auto decode) {
        // No escape is longer than six characters: a longer text decodes to
        // more than will be learnt.
        if (written.size() <= 6 * kMaxLearnedLength + 2) {
            const std::string value = decode();
            if (value.size() <= kMaxLearnedLength) note(found, value);
        }
        out += '"';
        out += kRedacted;
        out += '"';
    };
    auto hideNumber = [&](std::size_t at, std::size_t end) {
        const std::string_view number = text.substr(at, end - at);
        hide(number, [&] { return std::string(number); });
    };
    auto hideString = [&](Str str) {
        hide(text.substr(str.begin, str.end - str.begin), [&] { return unescape(text, str); });
    };
    std::size_t depth = 0;
    // While inside an object or array held by a secret member: the depth
    // outside it.  One mark suffices, since everything within is hidden.
    bool hiding = false;
    std::size_t hiddenFrom = 0;
    // Everything but quotes and brackets (and numbers, while hiding) is
    // copied in runs.
    static constexpr auto plain = [] {
        std::array<bool, 256> t{};
        t.fill(true);
        for (unsigned char c : std::string_view("\"{}[]")) t[c] = false;
        return t;
    }();
    std::size_t i = 0;
    while (i < text.size()) {
        if (!hiding) {
            std::size_t run = i;
            while (run < text.size() && plain[static_cast<unsigned char>(text[run])]) ++run;
            out.append(text.substr(i, run - i));
            i = run;
            if (i == text.size()) break;
        }
        const char c = text[i];
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth > 0) --depth;
            if (hiding && depth == hiddenFrom) hiding = false;
        } else if (hiding && startsNumber(c)) {
            const std::size_t end = scalarEnd(text, i);
            hideNumber(i, end);
            i = end;
            continue;
        }
        if (c != '"') {
            out += c;
            ++i;
            continue;
        }
        const Str str = stringAt(text, i);
        const std::size_t colon = skipSpace(text, str.end);
        const bool isName = colon < text.size() && text[colon] == ':';
        i = str.end;
        if (hiding && !isName) {
            hideString(str);
            continue;
        }
        out.append(text.substr(str.begin, str.end - str.begin));
        if (!isName || hiding || str.end - str.begin > kMaxNameLength ||
            !IsSecretMember(unescape(text, str)))
            continue;
        const std::size_t value = skipSpace(text, colon + 1);
        out.append(text.substr(i, value - i));
        i = value;
        if (value >= text.size()) continue;
        if (text[value] == '{' || text[value] == '[') {
            hiding = true;
            hiddenFrom = depth;
        } else if (text[value] == '"') {
            const Str v = stringAt(text, value);
            hideString(v);
            i = v.end;
        } else if (startsNumber(text[value])) {
            const std::size_t end = scalarEnd(text, value);
            hideNumber(value, end);
            i = end;
        }
    }
    return out;
}

std::string RedactValues(std::string_view text, const std::vector<std::string>& secrets) {
    if (secrets.empty() || text.empty()) return std::string(text);
    const bool escaped = text.find_first_of("\\%") != std::string_view::npos;
    const bool plus = text.find('+') != std::string_view::npos;
    std::vector<bool> hidden;  // sized at the first match
    bool any = false;
    for (const auto& secret : secrets) {
        if (secret.empty()) continue;
        any |= markSecret(text, secret, Reading::AsWritten, hidden);
        if (escaped) any |= markSecret(text, secret, Reading::Decoded, hidden);
        if (plus && secret.find(' ') != std::string::npos)
            any |= markSecret(text, secret, Reading::DecodedPlusAsBlank, hidden);
    }
    if (!any) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (!hidden[i]) {
            out += text[i++];
            continue;
        }
        while (i < text.size() && hidden[i]) ++i;
        out += kRedacted;
    }
    return out;
}

bool Redactor::addLocked(std::string_view secret) {
    // A secret that "[redacted]" itself contains would be found again in
    // every text already redacted.
    if (secret.size() < kMinLength || kRedacted.find(secret) != std::string_view::npos ||
        std::find(secrets_.begin(), secrets_.end(), secret) != secrets_.end())
        return false;
    secrets_.emplace_back(secret);
    return true;
}

void Redactor::Add(std::string_view secret) {
    std::lock_guard lock(mu_);
    addLocked(secret);
}

void Redactor::AddHeader(std::string_view name, std::string_view value) {
    if (!IsSecretHeader(name)) return;
    std::vector<std::string> found;
    const bool setCookie = equalFold(name, "Set-Cookie");
    if (!setCookie && !equalFold(name, "Cookie")) {
        // "Bearer <token>": the credential without its scheme, so that an
        // echo reads "Bearer [redacted]" as it does when the run registered
        // the token itself.
        auto blank = value.find(' ');
        found.emplace_back(blank == std::string_view::npos ? value : value.substr(blank + 1));
    } else {
        // Cookie values ("a=1; b=2"; after a Set-Cookie's first pair come
        // its attributes, which are no secret).
        for (std::size_t pos = 0; pos < value.size();) {
            auto semi = value.find(';', pos);
            if (semi == std::string_view::npos) semi = value.size();
            std::string_view pair = value.substr(pos, semi - pos);
            if (auto eq = pair.find('='); eq != std::string_view::npos) {
                std::string_view v = pair.substr(eq + 1);
                if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
                    v = v.substr(1, v.size() - 2);
                found.emplace_back(v);
            }
            if (setCookie) break;
            pos = semi + 1;
        }
    }
    learn(found);
}

std::string Redactor::Text(std::string_view text, bool form) {
    std::vector<std::string> found;
    std::string shown = RedactJSON(text, &found);
    if (form || readsAsForm(shown)) shown = RedactForm(shown, &found);
    learn(found);
    return RedactValues(shown, Secrets());
}

std::string Redactor::URL(std::string_view url) {
    std::vector<std::string> found;
    std::string shown = RedactURL(url, &found);
    learn(found);
    return RedactValues(shown, Secrets());
}

std::vector<std::string> Redactor::Secrets() const {
    std::lock_guard lock(mu_);
    return secrets_;
}

void Redactor::learn(const std::vector<std::string>& found) {
    std::lock_guard lock(mu_);
    for (const auto& value : found) {
        if (learned_ >= kMaxLearned) return;
        if (value.size() <= kMaxLearnedLength && addLocked(value)) ++learned_;
    }
}

}  // namespace tavrik::platform
