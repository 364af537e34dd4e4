// Readers for the sample settings file's formats.  Nothing read is used, so
// each reader only decides whether the text is a well-formed document.

#include <yaml-cpp/yaml.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <string_view>
#include <toml++/toml.h>

#include "cli-common/json/depth.h"
#include "cli-root/cmd/settings.h"

namespace tavrik::cmd {

namespace {

// The depth check runs first, so very deep nesting is refused before nlohmann's parser recurses
// into it. Parsing without exceptions marks bad text as discarded. The top level must be an object
// or null, so "[1, 2]" is refused.
Error parseJSON(const std::string& text) {
    if (Error deep = json::CheckDepth(text)) return deep;
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) return Error("invalid JSON");
    if (!doc.is_object() && !doc.is_null()) return Error("JSON document is not an object");
    return {};
}

Error parseTOML(const std::string& text) {
    auto result = toml::parse(text);
    if (!result) return Error(std::string(result.error().description()));
    return {};
}

// An empty document loads as a null node and is accepted. A top-level sequence such as "- just\n-
// a list" is refused, and syntax errors arrive as YAML::Exception.
Error parseYAML(const std::string& text) {
    try {
        YAML::Node doc = YAML::Load(text);
        if (!doc.IsNull() && !doc.IsMap()) return Error("YAML document is not a mapping");
        return {};
    } catch (const YAML::Exception& e) {
        return Error(e.what());
    }
}

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Java-style properties: every line is a comment, blank, or key with an
// optional value; only a broken \u escape makes the text malformed.
Error parseProperties(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') continue;
        if (i + 1 < text.size() && text[i + 1] == 'u') {
            for (size_t k = 2; k < 6; ++k)
                if (i + k >= text.size() || !isHex(text[i + k]))
                    return Error("invalid unicode escape");
            i += 5;
        } else {
            ++i;
        }
    }
    return {};
}

// A recursive-descent recogniser for HCL: attributes, blocks with labels,
// lists, objects, strings, heredocs, numbers, booleans and comments.
class HCLReader {
public:
    // Holds a view, not a copy, so the text must outlive the reader; pos_ is a byte offset that
    // every rule advances past what it accepts.
    explicit HCLReader(std::string_view text) : s_(text) {}

    Error Read() {
        if (!body(false)) return Error("invalid HCL at offset " + std::to_string(pos_));
        return {};
    }

private:
    std::string_view s_;
    size_t pos_ = 0;

    bool eof() const { return pos_ >= s_.size(); }
    char peek() const { return eof() ? '\0' : s_[pos_]; }

    void skipSpace() {
        while (!eof()) {
            char c = s_[pos_];
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++pos_;
            } else if (c == '#' || (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/')) {
                while (!eof() && s_[pos_] != '\n') ++pos_;
            } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '*') {
                auto end = s_.find("*/", pos_ + 2);
                // An unclosed block comment leaves pos_ one past the end, so eof() holds and
                // body() sees pos_ > size and fails instead of treating the input as cleanly
                // ended.
                pos_ = end == std::string_view::npos ? s_.size() + 1 : end + 2;
            } else {
                return;
            }
        }
    }

    bool identifier() {
        size_t start = pos_;
        while (!eof() && (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_' ||
                          peek() == '-' || peek() == '.'))
            ++pos_;
        return pos_ > start;
    }

    bool string() {
        if (peek() != '"') return false;
        ++pos_;
        while (!eof() && peek() != '"') {
            if (peek() == '\n') return false;
            // A backslash skips the next character, so \" stays inside the string; a raw newline
            // or the end of input before the closing quote fails.
            if (peek() == '\\') ++pos_;
            ++pos_;
        }
        if (eof()) return false;
        ++pos_;
        return true;
    }

    // After "<<" or "<<-" and the marker, the rest of the opening line is skipped. Each following
    // line, with leading spaces and tabs removed, is compared to the marker, and the first equal
    // line ends the heredoc; with no such line the heredoc fails.
    bool heredoc() {
        if (s_.substr(pos_, 2) != "<<") return false;
        pos_ += 2;
        if (peek() == '-') ++pos_;
        size_t start = pos_;
        if (!identifier()) return false;
        std::string marker(s_.substr(start, pos_ - start));
        auto lineEnd = s_.find('\n', pos_);
        if (lineEnd == std::string_view::npos) return false;
        pos_ = lineEnd + 1;
        while (!eof()) {
            auto end = s_.find('\n', pos_);
            std::string_view line = s_.substr(pos_, end == std::string_view::npos ? end : end - pos_);
            auto first = line.find_first_not_of(" \t");
            pos_ = end == std::string_view::npos ? s_.size() : end + 1;
            if (first != std::string_view::npos && line.substr(first) == marker) return true;
        }
        return false;
    }

    // Takes an optional minus, then any run of letters, digits, dots and signs, as long as it ends
    // in a digit: "8080" and "1e+5" pass, "12a" does not.
    bool number() {
        size_t start = pos_;
        if (peek() == '-') ++pos_;
        while (!eof() && (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '.' ||
                          peek() == '+' || peek() == '-'))
            ++pos_;
        return pos_ > start && std::isdigit(static_cast<unsigned char>(s_[pos_ - 1])) != 0;
    }

    bool value() {
        skipSpace();
        char c = peek();
        if (c == '"') return string();
        if (c == '<') return heredoc();
        if (c == '[') return list();
        if (c == '{') return object();
        if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) return number();
        size_t start = pos_;
        if (!identifier()) return false;
        auto word = s_.substr(start, pos_ - start);
        return word == "true" || word == "false";
    }

    // Entered on '['. A comma after the last value is allowed, so [1, "two",] passes. At the end
    // of input peek() gives '\0', value() fails and the list is refused.
    bool list() {
        ++pos_;  // [
        skipSpace();
        while (peek() != ']') {
            if (!value()) return false;
            skipSpace();
            if (peek() == ',') {
                ++pos_;
                skipSpace();
            } else if (peek() != ']') {
                return false;
            }
        }
        ++pos_;
        return true;
    }

    bool object() {
        ++pos_;  // {
        if (!body(true)) return false;
        ++pos_;  // }
        return true;
    }

    // Items until the end of input, or until "}" when nested.
    bool body(bool nested) {
        for (;;) {
            skipSpace();
            if (pos_ > s_.size()) return false;
            if (eof()) return !nested;
            // A '}' closes only a nested body; at top level it is an error.
            if (peek() == '}') return nested;
            if (!item()) return false;
            skipSpace();
            if (peek() == ',') ++pos_;
        }
    }

    bool key() { return peek() == '"' ? string() : identifier(); }

    // After the key comes either = or : and a value, a '{' opening the block body, or more labels,
    // each a string or identifier. For example, service "web" { ... } reads service, the label
    // "web", then the object.
    bool item() {
        if (!key()) return false;
        for (;;) {
            skipSpace();
            char c = peek();
            if (c == '=' || c == ':') {
                ++pos_;
                return value();
            }
            if (c == '{') return object();
            if (!key()) return false;  // block label
        }
    }
};

}  // namespace

Error parseSettings(const std::string& extension, const std::string& text) {
    if (extension == "json") return parseJSON(text);
    if (extension == "toml") return parseTOML(text);
    if (extension == "yaml" || extension == "yml") return parseYAML(text);
    if (extension == "properties" || extension == "props" || extension == "prop")
        return parseProperties(text);
    if (extension == "hcl") return HCLReader(text).Read();
    return Error("unsupported settings format " + extension);
}

}  // namespace tavrik::cmd
