// The record's text form, read back.

#include "cli-common/config/config.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <sstream>
#include <string_view>

#include "cli-common/text/base64.h"

namespace tavrik::config {

namespace {

// Wraps a message as an Error prefixed with "yaml: ", so each decoding failure reads like "yaml:
// keypairs is not a mapping".
Error decodeError(const std::string& what) {
    return Error("yaml: " + what);
}

// A scalar carrying this standard tag holds base64 bytes rather than text, as the writer emits for
// byte strings that are not UTF-8.
constexpr std::string_view kBinaryTag = "tag:yaml.org,2002:binary";

// A plain null, ~ or empty value is no text; a list or mapping where a text
// belongs cannot be decoded.
Error decodeText(const YAML::Node& node, const std::string& key, std::string& out) {
    // A key with nothing after it, such as "env:", is null too, so it decodes to an empty text
    // rather than an error.
    if (node.IsNull()) {
        out.clear();
        return {};
    }
    // The key is used only in the message.
    if (!node.IsScalar()) return decodeError("cannot decode a collection into text field " + key);
    // The tag is compared exactly; a scalar with any other tag falls through and is kept as plain
    // text.
    if (node.Tag() == kBinaryTag) {
        // Not yaml-cpp's own decoder: it reads outside its table for bytes
        // past 0x7F.
        auto bytes = text::DecodeBase64(node.Scalar());
        if (!bytes) return decodeError("invalid base64 in binary field " + key);
        out = std::move(*bytes);
        return {};
    }
    // No type conversion is applied, so scalars like 123 or true come back as the texts "123" and
    // "true".
    out = node.Scalar();
    return {};
}

// Ignores every event; it exists only so that HandleNextDocument can be driven to learn whether
// the input starts any document.
struct DocumentProbe : YAML::EventHandler {
    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  const std::string&) override {}
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                         YAML::EmitterStyle::value) override {}
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                    YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}
};

// Empty text, or only blank lines and comments: no document at all, which
// is not the same as a document holding null.
bool hasDocument(const std::string& text) {
    std::istringstream in(text);
    YAML::Parser parser(in);
    DocumentProbe probe;
    // Returns false when the stream ends before a document begins; a syntax error throws
    // YAML::Exception, which Unmarshal's try block turns into an Error.
    return parser.HandleNextDocument(probe);
}

// Unknown keys and non-scalar keys are skipped, and fields the mapping does not name keep the
// values creds already holds.
Error decodeCredentials(const YAML::Node& node, corvane::Credentials& creds) {
    for (const auto& kv : node) {
        if (!kv.first.IsScalar()) continue;
        const std::string& key = kv.first.Scalar();
        Error err;
        if (key == "username") {
            err = decodeText(kv.second, key, creds.UserName);
        } else if (key == "authtoken") {
            err = decodeText(kv.second, key, creds.AuthToken);
        } else if (key == "refreshtoken") {
            err = decodeText(kv.second, key, creds.RefreshToken);
        } else if (key == "tokenexpiration") {
            // A null expiration is stored as Timestamp::Zero().
            if (kv.second.IsNull()) {
                creds.TokenExpiration = corvane::Timestamp::Zero();
            } else if (!kv.second.IsScalar()) {
                err = decodeError("cannot decode a collection into tokenexpiration");
            } else {
                auto ts = corvane::Timestamp::ParseRFC3339(kv.second.Scalar());
                // Returns at once with the parser's message behind the "yaml: " prefix, rather
                // than going through err.
                if (!ts) return decodeError(ts.error().message());
                creds.TokenExpiration = *ts;
            }
        }
        // The first failing field stops decoding; fields decoded before it are already written
        // into creds.
        if (err) return err;
    }
    return {};
}

}  // namespace

Result<UserConfig> Unmarshal(const std::string& text) {
    UserConfig cfg;
    try {
        // Without this check, YAML::Load would return a null node for empty text and fail the
        // mapping test below; a document that holds only "~" still fails there.
        if (!hasDocument(text)) return cfg;
        YAML::Node root = YAML::Load(text);
        if (!root.IsMap()) return decodeError("the document is not a mapping");
        for (const auto& kv : root) {
            if (!kv.first.IsScalar()) continue;
            const std::string& key = kv.first.Scalar();
            const YAML::Node& value = kv.second;
            Error err;
            if (key == "env") {
                err = decodeText(value, key, cfg.Env);
            } else if (key == "userid") {
                err = decodeText(value, key, cfg.UserId);
            } else if (key == "project") {
                err = decodeText(value, key, cfg.Project);
            } else if (key == "region") {
                err = decodeText(value, key, cfg.Region);
            } else if (key == "keypairs") {
                // Cleared first, so the entries come from this value alone and a null value leaves
                // the map empty.
                cfg.KeyPairs.clear();
                if (value.IsNull()) continue;
                if (!value.IsMap()) return decodeError("keypairs is not a mapping");
                for (const auto& entry : value) {
                    std::string k, v;
                    // Keys go through decodeText as well: a null key becomes "", a binary-tagged
                    // key is base64-decoded, and a collection key is an error. The break leaves
                    // err set for the check at the end of the loop.
                    if ((err = decodeText(entry.first, "keypairs", k))) break;
                    // The error names the entry, e.g. "keypairs.prod" for a list under prod.
                    if ((err = decodeText(entry.second, "keypairs." + k, v))) break;
                    // Two keys that decode to the same text, such as ~ and "", collapse into one
                    // entry, and the later value wins.
                    cfg.KeyPairs[k] = v;
                }
            } else if (key == "corvanecredentials") {
                if (value.IsNull()) {
                    // An empty pointer is what Marshal writes as null, so a null here reads back
                    // to the same state.
                    cfg.CorvaneCredentials.reset();
                    continue;
                }
                if (!value.IsMap()) return decodeError("corvanecredentials is not a mapping");
                auto creds = std::make_shared<corvane::Credentials>();
                err = decodeCredentials(value, *creds);
                // Assigned even when err is set; the error is returned just after, so partly
                // decoded credentials never reach the caller.
                cfg.CorvaneCredentials = std::move(creds);
            }
            if (err) return err;
        }
    } catch (const YAML::Exception& e) {
        return decodeError(e.what());
    }
    return cfg;
}

}  // namespace tavrik::config
