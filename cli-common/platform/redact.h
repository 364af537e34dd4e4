#pragma once
// The one rule for text from outside the program that it prints (the HTTP
// trace, a service's answer quoted in an error message): credentials become
// "[redacted]" and every other byte stays as it was written.
//
// Two kinds of credential are hidden.  Values that the text itself marks as
// credentials: JSON members, form fields and query parameters named like
// them.  And the secrets of the run, registered as the run learns them
// (tokens, the authorization code and its verifier, the password, a token
// handed in through the environment), wherever they turn up and however they
// are written there: as they are, JSON-escaped (\uXXXX included) or
// percent-encoded.  Every scan is a single pass with a fixed amount of state
// beside its output, so neither nesting depth nor length can exhaust the
// stack, and memory stays proportional to the text.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik::platform {

inline constexpr std::string_view kRedacted = "[redacted]";

// Headers whose whole value is a credential.
bool IsSecretHeader(std::string_view name);
// JSON members holding a credential, by their name unescaped: names ending in
// "token", and code_verifier, password, client_secret (case ignored).
bool IsSecretMember(std::string_view name);
// Form fields and query parameters holding a credential, by their name
// decoded: the JSON members' names and the authorization "code".  (A JSON
// "code" is a service's error code, never the authorization code.)
bool IsSecretField(std::string_view name);

// The rules for values marked by their names.  Each function adds the values
// it hid, decoded, to `found` when given, so that they can be hidden where
// they turn up again.

// "a=1&code=xyz" -> "a=1&code=[redacted]".
std::string RedactForm(std::string_view form, std::vector<std::string>* found = nullptr);
// The query and the fragment of a URL, as RedactForm; the rest is kept.
std::string RedactURL(std::string_view url, std::vector<std::string>* found = nullptr);
// Secret members' values in JSON text: strings and numbers are replaced
// (literals carry nothing secret and stay); in an object or array held by a
// secret member every string and number is.  Works on any text (a cut
// body, a message with JSON in it).
std::string RedactJSON(std::string_view text, std::vector<std::string>* found = nullptr);
// Every occurrence of each of `secrets` in `text`, as written or encoded.
std::string RedactValues(std::string_view text, const std::vector<std::string>& secrets);

// The secrets of one run, and the rule applied with them.  Safe to share
// between threads.
class Redactor {
public:
    // Shorter values are not hunted down in free text, where they would blot
    // out ordinary words; where one stands in a field named as a credential
    // it is hidden all the same.
    static constexpr std::size_t kMinLength = 8;

    // Registers a secret of the run.
    void Add(std::string_view secret);
    // Registers the values that a credential header carries: the whole
    // value, the credential after an authorization scheme, cookie values.
    void AddHeader(std::string_view name, std::string_view value);

    // A text from outside: an answer's body, a header's value, an error text
    // quoting either.  Members named as credentials; fields named so when
    // `form` or when the whole text reads as a form; then every secret.
    // The values found under those names are registered.
    std::string Text(std::string_view text, bool form = false);
    // A URL: its query and fragment as forms, then every secret.
    std::string URL(std::string_view url);

    std::vector<std::string> Secrets() const;

private:
    // Registers values found by their names, within bounds.
    void learn(const std::vector<std::string>& found);
    bool addLocked(std::string_view secret);

    mutable std::mutex mu_;
    std::vector<std::string> secrets_;
    std::size_t learned_ = 0;
};

}  // namespace tavrik::platform
