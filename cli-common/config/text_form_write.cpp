// The record's text form, written: YAML that any reader takes back as the
// very same texts.

#include <yaml-cpp/yaml.h>

#include <string_view>

#include "cli-common/config/config.h"

namespace tavrik::config {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// True when `s` is, or looks enough like, a YAML 1.1 or 1.2 number: decimal,
// binary, octal, hexadecimal, base 60, with or without fraction and exponent,
// infinity and not-a-number.  Look-alikes such as 1.2.3 count too: quoting
// them costs nothing.
bool looksNumeric(std::string_view s) {
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return true;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    if (s == ".inf" || s == ".Inf" || s == ".INF") return true;
    if (s.size() < 1 || !(isDigit(s[0]) || s[0] == '.')) return false;
    auto all = [](std::string_view t, std::string_view allowed) {
        return !t.empty() && t.find_first_not_of(allowed) == std::string_view::npos;
    };
    if (s.size() > 2 && s[0] == '0') {
        std::string_view digits = s.substr(2);
        if (s[1] == 'b' && all(digits, "01_")) return true;
        if (s[1] == 'o' && all(digits, "01234567_")) return true;
        if (s[1] == 'x' && all(digits, "0123456789abcdefABCDEF_")) return true;
    }
    // Base 60 (12:30, 1:20:30.5) as YAML 1.1 reads it.
    if (isDigit(s[0]) && s.find(':') != std::string_view::npos) return all(s, "0123456789_:.");
    if (auto e = s.find_first_of("eE"); e != std::string_view::npos) {
        std::string_view exp = s.substr(e + 1);
        if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.remove_prefix(1);
        if (!all(exp, "0123456789")) return false;
        s = s.substr(0, e);
    }
    return all(s, "0123456789_.") && (s.find_first_of("0123456789") != std::string_view::npos ||
                                      s.find_first_not_of('.') == std::string_view::npos);
}

// True when a plain scalar could be read back as something other than this
// very text: null, a boolean, a number, a date, or YAML syntax.  Readers
// differ (YAML 1.1 takes yes, on and 017 for a boolean and a number), so the
// test takes in what either version resolves.
bool needsQuotes(const std::string& s) {
    if (s.empty()) return true;
    static constexpr std::string_view words[] = {
        "~",  "null", "Null", "NULL", "y",    "Y",    "yes",  "Yes",   "YES",   "n",
        "N",  "no",   "No",   "NO",   "true", "True", "TRUE", "false", "False", "FALSE",
        "on", "On",   "ON",   "off",  "Off",  "OFF",  "<<",   "="};
    for (std::string_view w : words)
        if (s == w) return true;
    if (looksNumeric(s)) return true;
    // Dates and timestamps: 2020-01-01, 2020-1-1 10:00:00 and the like.
    if (s.size() >= 6 && isDigit(s[0]) && isDigit(s[1]) && isDigit(s[2]) && isDigit(s[3]) &&
        s[4] == '-' && isDigit(s[5]))
        return true;

    // Texts that a plain scalar cannot carry as they are.
    static constexpr std::string_view indicators = "-?:,[]{}#&*!|>'\"%@`";
    const unsigned char first = s.front(), last = s.back();
    if (indicators.find(static_cast<char>(first)) != std::string_view::npos) return true;
    if (first == ' ' || first == '\t' || last == ' ' || last == '\t' || last == ':') return true;
    if (s.rfind("...", 0) == 0) return true;
    if (s.find(": ") != std::string::npos || s.find(" #") != std::string::npos ||
        s.find(":\t") != std::string::npos || s.find("\t#") != std::string::npos)
        return true;
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// True when `s` is well-formed UTF-8: no stray continuation bytes, no
// truncated or over-long sequences, no surrogates, nothing past U+10FFFF.
bool isUTF8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t len = 0;
        unsigned lo = 0x80, hi = 0xBF;  // bounds of the second byte
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (s.size() - i < len) return false;
        for (size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return false;
        }
        i += len;
    }
    return true;
}

// True when the well-formed UTF-8 text `s` holds a Unicode noncharacter:
// U+FDD0..U+FDEF, or the last two code points of any plane.
bool hasNoncharacter(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto lead = static_cast<unsigned char>(s[i]);
        const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? lead : lead & (0x7Fu >> len);
        for (size_t k = 1; k < len; ++k)
            cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
        if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) return true;
        i += len;
    }
    return false;
}

// True when the emitter would not write `s` as it is.  Plain texts go out
// byte for byte; quoted ones are rewritten code point by code point.
bool writtenQuoted(const std::string& s) {
    if (needsQuotes(s)) return true;
    YAML::Emitter probe;
    probe << s;
    return std::string_view(probe.c_str(), probe.size()) != s;
}

// A YAML text can only hold Unicode: any other byte string is written as
// base64 under the binary tag, so that it reads back byte for byte.  So is
// a text with a noncharacter that must be quoted, as the emitter writes
// U+FFFD in its place between quotes.
void emitText(YAML::Emitter& out, const std::string& s) {
    if (!isUTF8(s) || (hasNoncharacter(s) && writtenQuoted(s))) {
        out << YAML::Binary(reinterpret_cast<const unsigned char*>(s.data()), s.size());
        return;
    }
    if (needsQuotes(s)) out << YAML::DoubleQuoted;
    out << s;
}

// The longest key a reader takes in the implicit form "key: value", in
// written bytes; a longer one must be an explicit "? key" entry.
constexpr size_t kMaxImplicitKey = 1024;

void emitKey(YAML::Emitter& out, const std::string& key) {
    YAML::Emitter probe;
    emitText(probe, key);
    if (probe.size() > kMaxImplicitKey) out << YAML::LongKey;
    out << YAML::Key;
    emitText(out, key);
}

void emitField(YAML::Emitter& out, const char* key, const std::string& value) {
    out << YAML::Key << key << YAML::Value;
    emitText(out, value);
}

}  // namespace

Result<std::string> Marshal(const UserConfig& cfg) {
    YAML::Emitter out;
    out.SetNullFormat(YAML::LowerNull);
    out.SetIndent(2);
    out << YAML::BeginMap;
    emitField(out, "env", cfg.Env);
    emitField(out, "userid", cfg.UserId);
    emitField(out, "project", cfg.Project);
    emitField(out, "region", cfg.Region);
    out << YAML::Key << "keypairs" << YAML::Value;
    if (cfg.KeyPairs.empty()) {
        out << YAML::Flow << YAML::BeginMap << YAML::EndMap;
    } else {
        out << YAML::BeginMap;
        for (const auto& [key, value] : cfg.KeyPairs) {  // std::map: sorted by key
            emitKey(out, key);
            out << YAML::Value;
            emitText(out, value);
        }
        out << YAML::EndMap;
    }
    out << YAML::Key << "corvanecredentials" << YAML::Value;
    if (!cfg.CorvaneCredentials) {
        out << YAML::Null;
    } else {
        const corvane::Credentials& c = *cfg.CorvaneCredentials;
        out << YAML::BeginMap;
        emitField(out, "username", c.UserName);
        emitField(out, "authtoken", c.AuthToken);
        out << YAML::Key << "tokenexpiration" << YAML::Value << c.TokenExpiration.RFC3339();
        emitField(out, "refreshtoken", c.RefreshToken);
        out << YAML::EndMap;
    }
    out << YAML::EndMap;
    if (!out.good()) return Error(out.GetLastError());
    return std::string(out.c_str(), out.size()) + "\n";
}

}  // namespace tavrik::config
