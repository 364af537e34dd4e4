/*
 * Reads a JWS in compact form (three dot-separated base64url parts) or in JSON form (flattened or
 * general) into a SignedToken, then checks its single RSA signature and decodes the claims.
 * parseSigned strips white space and picks the form by a leading '{'. Both readers decode the
 * protected header with readProtected, gather alg, kid, crit and b64 with readHeader, and decode
 * the payload as the first signature's b64 flag says. verifyClaims accepts only one signature, a
 * crit of only b64, and RS or PS with 256, 384 or 512. It rebuilds the signing input and passes it
 * to platform::Crypto. JSON values are referred to by pointer rather than copied.
 */
#include "cli-common/auth/corvane/jwt_token.h"

#include <map>
#include <optional>

#include "cli-common/auth/corvane/jwt_json.h"
#include "cli-common/json/depth.h"
#include "cli-common/text/base64.h"

namespace tavrik::corvane {

using json = nlohmann::json;

const Error ErrJWTValidation("error while validating token");

namespace {

// The six ASCII white-space characters; parseSigned drops them wherever they occur in a token.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Decodes one protected header (base64url of a JSON object).
Error readProtected(const std::string& raw, SignedToken::Signature& sig, json& header) {
    // The raw text is kept even when empty, because verifyClaims builds the signing input from it
    // rather than re-encoding the header. An empty header becomes an empty object and leaves
    // protectedJSON unset.
    sig.protectedRaw = raw;
    if (raw.empty()) {
        header = json::object();
        return {};
    }
    auto text = text::DecodeBase64URL(raw);
    if (!text) return wrap("invalid protected header", text.error());
    auto doc = parseJSON(*text);
    if (!doc || !doc->is_object()) return Error("invalid protected header: not a JSON object");
    sig.protectedJSON = *text;
    header = std::move(*doc);
    return {};
}

// The members of the protected and unprotected headers together, by
// reference: a header may be large, and copying a document recurses once per
// level of nesting.
using MergedHeader = std::map<std::string, const json*>;

// As member(), over a merged header.
const json* headerMember(const MergedHeader& header, const std::string& key) {
    // Tries an exact name first. Otherwise it returns the first member, in the map's sorted order,
    // whose name sameNameIgnoringCase accepts; if none matches it returns null.
    auto it = header.find(key);
    if (it != header.end()) return it->second;
    for (const auto& [k, v] : header)
        if (sameNameIgnoringCase(k, key)) return v;
    return nullptr;
}

// An absent or null member succeeds and leaves out unchanged. Any value that is not a string is an
// error.
Error headerText(const MergedHeader& header, const std::string& key, std::string& out) {
    const json* v = headerMember(header, key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_string()) return Error("json: member \"" + key + "\" is not a string");
    out = v->get<std::string>();
    return {};
}

// Fills the signature fields that come from the (merged) header.
Error readHeader(const json& prot, const json* unprot, SignedToken::Signature& sig,
                 std::string& kid) {
    // Protected members go in first. An unprotected member whose exact name is already present
    // makes emplace return false and fails the read; for example, "alg" in both headers gives
    // "duplicate header member alg".
    MergedHeader merged;
    for (auto it = prot.begin(); it != prot.end(); ++it) merged.emplace(it.key(), &it.value());
    if (unprot != nullptr) {
        for (auto it = unprot->begin(); it != unprot->end(); ++it)
            if (!merged.emplace(it.key(), &it.value()).second)
                return Error("duplicate header member " + it.key());
    }
    if (Error e = headerText(merged, "alg", sig.alg)) return e;
    if (Error e = headerText(merged, "kid", kid)) return e;
    // Critical members count only when protected (RFC 7515 section 4.1.11).
    if (auto c = prot.find("crit"); c != prot.end() && !c->is_null()) {
        if (!c->is_array()) return Error("invalid \"crit\" header");
        for (const auto& name : *c) {
            if (!name.is_string()) return Error("invalid \"crit\" header");
            sig.crit.push_back(name.get<std::string>());
        }
    }
    // b64 is also read only from the protected header; when it is absent, the default of true
    // stands.
    if (auto b = prot.find("b64"); b != prot.end()) {
        if (!b->is_boolean()) return Error("invalid \"b64\" header");
        sig.b64 = b->get<bool>();
    }
    return {};
}

// Sets the payload as the first signature's "b64" header says it is sent.
Error readPayload(const std::string& raw, bool b64, SignedToken& token) {
    // payloadRaw is kept exactly as given. With b64 false the payload is that raw text; otherwise
    // it is the decoded bytes.
    token.payloadRaw = raw;
    if (!b64) {
        token.payload = raw;
        return {};
    }
    auto decoded = text::DecodeBase64URL(raw);
    if (!decoded) return wrap("invalid payload encoding", decoded.error());
    token.payload = std::move(*decoded);
    return {};
}

// Splits on every '.', and the last piece runs to the end through substr with npos. Only three
// pieces pass: "a.b" gives two and "a.b.c.d" gives four, while an empty input gives one empty
// piece.
Result<SignedToken> parseCompact(const std::string& input) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = input.find('.', start);
        parts.push_back(input.substr(start, dot == std::string::npos ? dot : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (parts.size() != 3) return Error("compact JWS format must have three parts");
    SignedToken token;
    SignedToken::Signature sig;
    json prot;
    if (Error e = readProtected(parts[0], sig, prot)) return e;
    if (Error e = readHeader(prot, nullptr, sig, token.keyID)) return e;
    auto signature = text::DecodeBase64URL(parts[2]);
    if (!signature) return wrap("invalid signature encoding", signature.error());
    sig.signature = std::move(*signature);
    // The payload is read last because its encoding depends on the b64 flag that readHeader has
    // just set.
    if (Error e = readPayload(parts[1], sig.b64, token)) return e;
    token.signatures.push_back(std::move(sig));
    return token;
}

// The signature entries of a JSON-form token, read where they are: copying a
// document recurses once per level of nesting.
Result<std::vector<const json*>> signatureEntries(const json& obj) {
    // A non-null "signatures" member selects the general form: it must be an array, and the top
    // level may not also carry signature, protected or header. Otherwise the whole object is the
    // single flattened entry. An empty array is refused. The pointers stay valid only while obj
    // lives.
    std::vector<const json*> entries;
    auto sigs = obj.find("signatures");
    if (sigs != obj.end() && !sigs->is_null()) {
        if (!sigs->is_array()) return Error("invalid \"signatures\" member");
        if (obj.contains("signature") || obj.contains("protected") || obj.contains("header"))
            return Error("JWS message mixes flattened and general forms");
        for (const auto& s : *sigs) entries.push_back(&s);
    } else {
        entries.push_back(&obj);
    }
    if (entries.empty()) return Error("token carries no signature");
    return entries;
}

// Reads one flattened or general entry. A header member, when present and not null, must be an
// object and is merged with the protected one, so a name repeated in both fails.
Error readEntry(const json& entry, SignedToken::Signature& sig, std::string& kid) {
    if (!entry.is_object()) return Error("invalid signature entry");
    std::string protRaw, sigRaw;
    if (Error e = textMember(entry, "protected", protRaw)) return e;
    if (Error e = textMember(entry, "signature", sigRaw)) return e;
    json prot;
    const json* unprot = nullptr;
    if (Error e = readProtected(protRaw, sig, prot)) return e;
    if (auto h = entry.find("header"); h != entry.end() && !h->is_null()) {
        if (!h->is_object()) return Error("invalid unprotected header");
        unprot = &*h;
    }
    if (Error e = readHeader(prot, unprot, sig, kid)) return e;
    auto signature = text::DecodeBase64URL(sigRaw);
    if (!signature) return wrap("invalid signature encoding", signature.error());
    sig.signature = std::move(*signature);
    return {};
}

Result<SignedToken> parseFull(const std::string& input) {
    auto doc = parseJSON(input);
    // When parsing fails, the depth check runs on the raw text so that an over-deep document
    // reports the depth error rather than the generic message.
    if (!doc) {
        if (Error deep = ::tavrik::json::CheckDepth(input)) return deep;
        return Error("invalid JWS JSON serialization");
    }
    if (!doc->is_object()) return Error("invalid JWS JSON serialization");
    const json& obj = *doc;
    SignedToken token;
    std::string payload;
    if (Error e = textMember(obj, "payload", payload)) return e;
    // The explicit contains check refuses a document that has no payload member at all.
    if (!obj.contains("payload")) return Error("missing payload in JWS message");
    auto entries = signatureEntries(obj);
    if (!entries) return entries.error();
    for (const json* entry : *entries) {
        SignedToken::Signature sig;
        std::string kid;
        if (Error e = readEntry(*entry, sig, kid)) return e;
        // Only the first entry supplies keyID and decides how the payload is decoded. Later
        // entries are only collected, and verifyClaims refuses them.
        if (token.signatures.empty()) {
            token.keyID = kid;
            if (Error e = readPayload(payload, sig.b64, token)) return e;
        }
        token.signatures.push_back(std::move(sig));
    }
    return token;
}

// The hash and padding `alg` names; nothing for an algorithm not supported.
std::optional<std::pair<platform::HashAlgorithm, platform::RsaPadding>> schemeOf(
    const std::string& alg) {
    // Accepts only five-character names. For example, "PS384" gives bits "384" and yields Sha384
    // with Pss. "RSA256" has six characters, so bits is empty and no scheme is returned. "HS256"
    // finds a hash but matches neither prefix.
    std::string bits = alg.size() == 5 ? alg.substr(2) : "";
    std::optional<platform::HashAlgorithm> hash;
    if (bits == "256") hash = platform::HashAlgorithm::Sha256;
    if (bits == "384") hash = platform::HashAlgorithm::Sha384;
    if (bits == "512") hash = platform::HashAlgorithm::Sha512;
    if (!hash) return std::nullopt;
    if (alg.starts_with("PS")) return std::pair{*hash, platform::RsaPadding::Pss};
    if (alg.starts_with("RS")) return std::pair{*hash, platform::RsaPadding::Pkcs1v15};
    return std::nullopt;
}

}  // namespace

// White space is removed before anything else, so it may sit anywhere in either form. An empty
// token falls through to parseCompact, which refuses it.
Result<SignedToken> parseSigned(std::string_view token) {
    std::string input;
    input.reserve(token.size());
    for (char c : token)
        if (!isSpace(c)) input += c;
    if (!input.empty() && input.front() == '{') return parseFull(input);
    return parseCompact(input);
}

// The checks run in a fixed order: signature count, critical names, algorithm, signature, and only
// then the claims, so claims are never decoded from an unverified token.
Result<CorvaneClaim> verifyClaims(platform::Crypto& crypto, const SignedToken& token,
                                  const platform::RsaPublicKey& key) {
    if (token.signatures.empty()) return Error("token carries no signature");
    if (token.signatures.size() > 1)
        return Error("too many signatures in payload; expecting only one");
    const auto& sig = token.signatures.front();
    // Any critical name other than b64 is refused, whether or not the header actually carries that
    // member.
    for (const auto& name : sig.crit)
        if (name != "b64") return Error("unsupported critical header \"" + name + "\"");

    auto scheme = schemeOf(sig.alg);
    if (!scheme) return Error("unknown/unsupported algorithm \"" + sig.alg + "\"");
    // The signing input is the protected text as received, then ".", then the payload re-encoded
    // in base64url when b64 is true or left raw when it is false.
    std::string signingInput =
        sig.protectedRaw + "." + (sig.b64 ? text::EncodeBase64URL(token.payload) : token.payload);
    auto verified =
        crypto.VerifyRsa(key, scheme->first, scheme->second, signingInput, sig.signature);
    // A signature that does not match and one that cannot be checked are
    // one failure to the caller.
    if (!verified || !*verified) return Error("error in cryptographic primitive");
    return decodeClaims(token.payload);
}

}  // namespace tavrik::corvane
