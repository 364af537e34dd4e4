/*
 * Reads JSON Web Key sets and JSON Web Signatures, and verifies a token's RSA signature before
 * decoding its claims. getPublicKeyFromJWKS fetches the key set and hands it to selectKeyFromJWKS,
 * which returns the RSA key whose kid matches and whose alg is in supportedAlgorithms. parseSigned
 * turns the compact or the JSON serialization into a SignedToken. verifyClaims checks that token's
 * single signature against the key and only then decodes the payload into a CorvaneClaim. All JSON
 * passes through parseJSON, which refuses over-deep documents, and members are matched exactly
 * first, then without regard to letter case.
 */
#include "cli-common/auth/corvane/jwt.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cctype>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>

#include "cli-common/auth/corvane/token.h"
#include "cli-common/json/depth.h"
#include "cli-common/platform/http.h"
#include "cli-common/text/base64.h"

namespace tavrik::corvane {

using json = nlohmann::json;

const Error ErrJWTValidation("error while validating token");
const Error ErrKeyNotFound("key not found");
// Only keys whose alg is listed here can be selected in selectKeyFromJWKS; keys with any other
// alg, or none, are passed over.
const std::set<std::string> supportedAlgorithms = {"RS256", "RSA256"};

namespace {

// The JSON reader's view of a document: nlohmann throws, callers want values.
// Documents nested past the common readers' limit are refused before the
// library sees them.
Result<json> parseJSON(std::string_view text) {
    // Depth is checked on the raw text first, so nlohmann never recurses through a very deep
    // document.
    if (Error deep = ::tavrik::json::CheckDepth(text)) return deep;
    // With exceptions off, a parse failure yields a discarded value, which is turned into an error
    // here.
    json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return Error("invalid JSON");
    return doc;
}

// Member lookup as the decoders of the service's other clients do it: an
// exact key first, then one that differs only in letter case.
const json* member(const json& obj, const std::string& key) {
    // An exact match wins even when another key differs from it only in case.
    auto it = obj.find(key);
    if (it != obj.end()) return &*it;
    // Otherwise the first key, in the object's iteration order, that equals key under ASCII case
    // folding is returned.
    for (auto i = obj.begin(); i != obj.end(); ++i) {
        const std::string& k = i.key();
        if (k.size() != key.size()) continue;
        bool same = true;
        for (size_t n = 0; n < k.size() && same; ++n)
            same = std::tolower(static_cast<unsigned char>(k[n])) ==
                   std::tolower(static_cast<unsigned char>(key[n]));
        if (same) return &i.value();
    }
    return nullptr;
}

// Reads an optional text member; null counts as absent.
Error textMember(const json& obj, const std::string& key, std::string& out) {
    const json* v = member(obj, key);
    // An absent or null member leaves out unchanged; any non-string value is an error.
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_string()) return Error("json: member \"" + key + "\" is not a string");
    out = v->get<std::string>();
    return {};
}

// Reads an optional base64url member; `present` tells whether it was there.
Error bytesMember(const json& obj, const std::string& key, std::string& out, bool& present) {
    std::string text;
    present = false;
    const json* v = member(obj, key);
    if (v == nullptr || v->is_null()) return {};
    // Reuses textMember so that a non-string member reports the same error.
    if (Error e = textMember(obj, key, text)) return e;
    auto decoded = text::DecodeBase64URL(text);
    // Bad base64url is wrapped with the member's name; out stays unchanged and present stays
    // false.
    if (!decoded) return wrap("invalid base64 in \"" + key + "\"", decoded.error());
    out = std::move(*decoded);
    present = true;
    return {};
}

PublicKey adopt(EVP_PKEY* k) {
    // The returned handle owns the key and frees it with EVP_PKEY_free.
    return PublicKey(k, [](EVP_PKEY* p) { EVP_PKEY_free(p); });
}

// Builds a key from OpenSSL parameters; null when they do not form a valid key.
PublicKey keyFromParams(const char* type, OSSL_PARAM_BLD* bld) {
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    EVP_PKEY* pkey = nullptr;
    // fromdata runs only when the parameters, the context and the init all succeeded; any failure
    // leaves pkey null.
    if (params != nullptr && ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1)
        EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params);
    // The context and parameters are freed on every path; only the key outlives the call, owned by
    // the returned handle.
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    return pkey != nullptr ? adopt(pkey) : nullptr;
}

PublicKey rsaPublicKey(const std::string& n, const std::string& e) {
    // n and e are taken as unsigned big-endian byte strings, which is how they come out of the
    // JWK's base64url.
    BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()),
                           static_cast<int>(n.size()), nullptr);
    BIGNUM* be = BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()),
                           static_cast<int>(e.size()), nullptr);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    PublicKey key;
    if (bn != nullptr && be != nullptr && bld != nullptr &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be) == 1)
        key = keyFromParams("RSA", bld);
    // The builder and both BIGNUMs are freed whether or not a key was made.
    OSSL_PARAM_BLD_free(bld);
    BN_free(bn);
    BN_free(be);
    return key;
}

// True when (x, y) is a point of the named curve.
bool ecPointValid(const char* group, const std::string& x, const std::string& y) {
    // This is the uncompressed point encoding: a 0x04 byte, then X, then Y, each exactly the
    // curve's coordinate length.
    std::string point = "\x04" + x + y;
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    bool ok = false;
    if (bld != nullptr &&
        OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, group, 0) == 1 &&
        OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                         point.size()) == 1) {
        PublicKey key = keyFromParams("EC", bld);
        if (key) {
            EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
            // Validity rests on the explicit public check passing, not merely on fromdata
            // accepting the point.
            ok = ctx != nullptr && EVP_PKEY_public_check(ctx) == 1;
            EVP_PKEY_CTX_free(ctx);
        }
    }
    OSSL_PARAM_BLD_free(bld);
    return ok;
}

// Holds one key of the set as far as selection needs it: its kid and alg and, for RSA only, the
// usable public key. Keys of other types keep rsa null.
struct ParsedKey {
    std::string kid;
    std::string alg;
    PublicKey rsa;  // set for RSA keys (public, or the public part of a private one)
};

// Validates one JWK according to its kty. Only RSA keys yield a usable key; EC, OKP and oct keys
// are checked for shape and returned with rsa empty. An unknown kty, including an absent one (read
// as empty), fails.
Result<ParsedKey> parseJWK(const json& raw) {
    if (!raw.is_object()) return Error("json web key is not an object");
    ParsedKey key;
    std::string kty;
    if (Error e = textMember(raw, "kty", kty)) return e;
    if (Error e = textMember(raw, "kid", key.kid)) return e;
    if (Error e = textMember(raw, "alg", key.alg)) return e;
    std::string use;
    // use is read only so that a non-string value is rejected; its content is not checked.
    if (Error e = textMember(raw, "use", use)) return e;

    if (kty == "RSA") {
        std::string n, e, d, p, q;
        bool hasN, hasE, hasD, hasP, hasQ;
        for (auto [name, out, has] : {std::tuple{"n", &n, &hasN},
                                      {"e", &e, &hasE},
                                      {"d", &d, &hasD},
                                      {"p", &p, &hasP},
                                      {"q", &q, &hasQ}})
            if (Error err = bytesMember(raw, name, *out, *has)) return err;
        // A present but empty n or e is refused just like a missing one.
        if (!hasN || !hasE || n.empty() || e.empty())
            return Error("invalid RSA key, missing n/e values");
        // A private key must also carry p and q; d is never used, since only the public part is
        // kept.
        if (hasD && (!hasP || !hasQ || d.empty()))
            return Error("invalid RSA private key, missing values");
        key.rsa = rsaPublicKey(n, e);
        if (!key.rsa) return Error("invalid RSA key");
        return key;
    }
    if (kty == "EC") {
        static const std::map<std::string, std::pair<const char*, size_t>> curves = {
            {"P-256", {"P-256", 32}}, {"P-384", {"P-384", 48}}, {"P-521", {"P-521", 66}}};
        std::string crv;
        if (Error e = textMember(raw, "crv", crv)) return e;
        auto curve = curves.find(crv);
        if (curve == curves.end()) return Error("unsupported elliptic curve '" + crv + "'");
        std::string x, y, d;
        bool hasX, hasY, hasD;
        if (Error e = bytesMember(raw, "x", x, hasX)) return e;
        if (Error e = bytesMember(raw, "y", y, hasY)) return e;
        if (Error e = bytesMember(raw, "d", d, hasD)) return e;
        size_t size = curve->second.second;
        if (!hasX || !hasY) return Error("invalid EC key, missing x/y values");
        // Coordinates must have exactly the curve's length, for example 32 bytes each for P-256,
        // and so must d when it is present.
        if (x.size() != size || y.size() != size || (hasD && d.size() != size))
            return Error("invalid EC key, wrong coordinate length");
        if (!ecPointValid(curve->second.first, x, y))
            return Error("invalid EC key, X/Y are not on declared curve");
        // A valid EC key is accepted but carries no RSA key, so selection never returns it.
        return key;
    }
    if (kty == "OKP") {
        std::string crv, x, d;
        bool hasX, hasD;
        if (Error e = textMember(raw, "crv", crv)) return e;
        if (crv != "Ed25519") return Error("unsupported curve '" + crv + "'");
        if (Error e = bytesMember(raw, "x", x, hasX)) return e;
        if (Error e = bytesMember(raw, "d", d, hasD)) return e;
        // Both the Ed25519 public key x and the private d must be exactly 32 bytes.
        if (!hasX || x.size() != 32 || (hasD && d.size() != 32))
            return Error("invalid Ed25519 key");
        return key;
    }
    if (kty == "oct") {
        std::string k;
        bool hasK;
        if (Error e = bytesMember(raw, "k", k, hasK)) return e;
        if (!hasK) return Error("invalid symmetric key, missing k value");
        return key;
    }
    return Error("unknown json web key type '" + kty + "'");
}

const EVP_MD* digestFor(const std::string& alg) {
    // Takes the last three characters of a five-character name: "RS256" and "PS384" get a digest,
    // while "RSA256", with six characters, gets none.
    std::string bits = alg.size() == 5 ? alg.substr(2) : "";
    if (bits == "256") return EVP_sha256();
    if (bits == "384") return EVP_sha384();
    if (bits == "512") return EVP_sha512();
    return nullptr;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Decodes one protected header (base64url of a JSON object).
Error readProtected(const std::string& raw, SignedToken::Signature& sig, json& header) {
    sig.protectedRaw = raw;
    if (raw.empty()) {
        header = json::object();
        return {};
    }
    auto text = text::DecodeBase64URL(raw);
    if (!text) return wrap("invalid protected header", text.error());
    auto doc = parseJSON(*text);
    // Text that decodes but is not JSON, or is JSON but not an object, gets this one error.
    if (!doc || !doc->is_object()) return Error("invalid protected header: not a JSON object");
    sig.protectedJSON = *text;
    header = std::move(*doc);
    return {};
}

// The members of the protected and unprotected headers together, by
// reference: a header may be large, and copying a document recurses once per
// level of nesting.
using MergedHeader = std::map<std::string, const json*>;

// As member() above, over a merged header.
const json* headerMember(const MergedHeader& header, const std::string& key) {
    auto it = header.find(key);
    if (it != header.end()) return it->second;
    for (const auto& [k, v] : header) {
        if (k.size() != key.size()) continue;
        bool same = true;
        for (size_t n = 0; n < k.size() && same; ++n)
            same = std::tolower(static_cast<unsigned char>(k[n])) ==
                   std::tolower(static_cast<unsigned char>(key[n]));
        if (same) return v;
    }
    return nullptr;
}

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
    MergedHeader merged;
    // The merged view holds pointers into prot and unprot, so it is valid only while both
    // documents live.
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
    // b64 is read only from the protected header and must be a boolean; without it, sig.b64 keeps
    // the value it was constructed with.
    if (auto b = prot.find("b64"); b != prot.end()) {
        if (!b->is_boolean()) return Error("invalid \"b64\" header");
        sig.b64 = b->get<bool>();
    }
    return {};
}

// Splits at every dot, so "a.b.c.d" gives four parts and is refused; empty parts count, so ".."
// gives three.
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
    // The compact form has no unprotected header.
    if (Error e = readHeader(prot, nullptr, sig, token.keyID)) return e;
    auto signature = text::DecodeBase64URL(parts[2]);
    if (!signature) return wrap("invalid signature encoding", signature.error());
    sig.signature = std::move(*signature);
    // payloadRaw keeps the text as given; payload holds the decoded bytes, or the raw text when
    // b64 is false.
    token.payloadRaw = parts[1];
    if (sig.b64) {
        auto payload = text::DecodeBase64URL(parts[1]);
        if (!payload) return wrap("invalid payload encoding", payload.error());
        token.payload = std::move(*payload);
    } else {
        token.payload = parts[1];
    }
    token.signatures.push_back(std::move(sig));
    return token;
}

Result<SignedToken> parseFull(const std::string& input) {
    auto doc = parseJSON(input);
    if (!doc) {
        // When the parse fails, an over-deep document reports the depth error and any other
        // failure gets the generic message.
        if (Error deep = ::tavrik::json::CheckDepth(input)) return deep;
        return Error("invalid JWS JSON serialization");
    }
    if (!doc->is_object()) return Error("invalid JWS JSON serialization");
    const json& obj = *doc;
    SignedToken token;
    std::string payload;
    if (Error e = textMember(obj, "payload", payload)) return e;
    // textMember accepts null, so presence is checked separately; a null payload passes this check
    // and is read as empty.
    if (!obj.contains("payload")) return Error("missing payload in JWS message");

    // The entries are read where they are: copying a document recurses once
    // per level of nesting.
    std::vector<const json*> entries;
    auto sigs = obj.find("signatures");
    if (sigs != obj.end() && !sigs->is_null()) {
        if (!sigs->is_array()) return Error("invalid \"signatures\" member");
        // The general form, with a signatures array, may not also carry the flattened form's
        // members.
        if (obj.contains("signature") || obj.contains("protected") || obj.contains("header"))
            return Error("JWS message mixes flattened and general forms");
        for (const auto& s : *sigs) entries.push_back(&s);
    } else {
        // In the flattened form, the top-level object is itself the single signature entry.
        entries.push_back(&obj);
    }
    // Only an empty signatures array can reach this check.
    if (entries.empty()) return Error("token carries no signature");
    bool first = true;
    for (const json* each : entries) {
        const json& entry = *each;
        if (!entry.is_object()) return Error("invalid signature entry");
        SignedToken::Signature sig;
        std::string protRaw, sigRaw, kid;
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
        // The key ID and the payload decoding come from the first entry alone; later entries only
        // add signatures, which verifyClaims then refuses.
        if (first) {
            token.keyID = kid;
            token.payloadRaw = payload;
            if (sig.b64) {
                auto decoded = text::DecodeBase64URL(payload);
                if (!decoded) return wrap("invalid payload encoding", decoded.error());
                token.payload = std::move(*decoded);
            } else {
                token.payload = payload;
            }
            first = false;
        }
        token.signatures.push_back(std::move(sig));
    }
    return token;
}

Error readNumericDate(const json& obj, const std::string& key, std::optional<double>& out) {
    const json* v = member(obj, key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_number()) return Error("expected number to unmarshal to NumericDate (" + key + ")");
    // The value is read as a double, so fractional seconds are kept.
    out = v->get<double>();
    return {};
}

}  // namespace

Result<PublicKey> selectKeyFromJWKS(const std::string& keyID, const std::string& document) {
    auto doc = parseJSON(document);
    if (!doc) return doc.error();
    // A JSON null key set is treated as a set with no keys.
    if (doc->is_null()) return ErrKeyNotFound;
    if (!doc->is_object()) return Error("json: key set is not an object");
    std::vector<ParsedKey> keys;
    if (const json* list = member(*doc, "keys"); list != nullptr && !list->is_null()) {
        if (!list->is_array()) return Error("json: \"keys\" is not a list");
        for (const auto& raw : *list) {
            auto key = parseJWK(raw);
            // One malformed key fails the whole set, even one that would never be selected.
            if (!key) return key.error();
            keys.push_back(std::move(*key));
        }
    }
    for (const auto& key : keys) {
        // The first key with the matching kid and a supported alg decides. If it holds no RSA key,
        // the search stops with not-found instead of trying later keys.
        if (supportedAlgorithms.count(key.alg) == 0 || key.kid != keyID) continue;
        if (key.rsa) return key.rsa;
        return ErrKeyNotFound;
    }
    return ErrKeyNotFound;
}

Result<PublicKey> getPublicKeyFromJWKS(const std::string& keyID, const std::string& endpoint,
                                       const platform::TransportFactory& newTransport) {
    auto keysURL = identityEndpoint(endpoint, "/v1/jwks/auth/keys", /*keepQuery=*/true);
    if (!keysURL) return keysURL.error();
    platform::TransportOptions options;
    // Each fetch gets its own transport with a 15-second time-out.
    options.timeout = std::chrono::seconds(15);
    platform::Client client(newTransport(options));
    platform::Request req;
    req.method = "GET";
    req.url = *keysURL;
    auto resp = client.Do(std::move(req));
    if (!resp) return resp.error();
    // Any status other than 200 fails, with the code in the message.
    if (resp->status != 200)
        return Error("unexpected status code '" + std::to_string(resp->status) + "'");
    return selectKeyFromJWKS(keyID, resp->body);
}

Result<SignedToken> parseSigned(std::string_view token) {
    std::string input;
    input.reserve(token.size());
    // Whitespace is removed everywhere, including inside JSON strings, before the serialization is
    // chosen.
    for (char c : token)
        if (!isSpace(c)) input += c;
    // A leading brace selects the JSON serialization; anything else, including empty input, is
    // parsed as compact and fails unless it has three parts.
    if (!input.empty() && input.front() == '{') return parseFull(input);
    return parseCompact(input);
}

Result<CorvaneClaim> decodeClaims(const std::string& payload) {
    auto doc = parseJSON(payload);
    if (!doc) return doc.error();
    CorvaneClaim claims;
    // A payload of null yields empty claims.
    if (doc->is_null()) return claims;
    if (!doc->is_object()) return Error("json: claims are not an object");
    const json& obj = *doc;
    if (const json* ui = member(obj, "user_info"); ui != nullptr && !ui->is_null()) {
        if (!ui->is_object()) return Error("json: \"user_info\" is not an object");
        if (Error e = textMember(*ui, "full_name", claims.UserInfo.FullName)) return e;
        if (Error e = textMember(*ui, "user_id", claims.UserInfo.UserID)) return e;
        if (Error e = textMember(*ui, "email", claims.UserInfo.Email)) return e;
        if (Error e = textMember(*ui, "username", claims.UserInfo.UserName)) return e;
    }
    if (Error e = textMember(obj, "iss", claims.Issuer)) return e;
    if (Error e = textMember(obj, "sub", claims.Subject)) return e;
    if (Error e = textMember(obj, "jti", claims.ID)) return e;
    // aud may be a single string or an array of strings; either way it is stored as a list.
    if (const json* aud = member(obj, "aud"); aud != nullptr && !aud->is_null()) {
        if (aud->is_string()) {
            claims.Audience.push_back(aud->get<std::string>());
        } else if (aud->is_array()) {
            for (const auto& a : *aud) {
                if (!a.is_string())
                    return Error("expected string or array value to unmarshal to Audience");
                claims.Audience.push_back(a.get<std::string>());
            }
        } else {
            return Error("expected string or array value to unmarshal to Audience");
        }
    }
    if (Error e = readNumericDate(obj, "exp", claims.Expiry)) return e;
    if (Error e = readNumericDate(obj, "nbf", claims.NotBefore)) return e;
    if (Error e = readNumericDate(obj, "iat", claims.IssuedAt)) return e;
    return claims;
}

// Verifies only a token with exactly one signature, and decodes the claims only after the
// signature checks out.
Result<CorvaneClaim> verifyClaims(const SignedToken& token, EVP_PKEY* key) {
    if (token.signatures.empty()) return Error("token carries no signature");
    if (token.signatures.size() > 1)
        return Error("too many signatures in payload; expecting only one");
    const auto& sig = token.signatures.front();
    // b64 is the only header allowed to be listed as critical.
    for (const auto& name : sig.crit)
        if (name != "b64") return Error("unsupported critical header \"" + name + "\"");

    const EVP_MD* md = digestFor(sig.alg);
    bool pss = sig.alg.rfind("PS", 0) == 0;
    // alg must start with RS or PS and end in 256, 384 or 512. RS names use PKCS#1 v1.5 padding,
    // the OpenSSL default for RSA, and PS names switch to PSS below.
    if (md == nullptr || (!pss && sig.alg.rfind("RS", 0) != 0))
        return Error("unknown/unsupported algorithm \"" + sig.alg + "\"");
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return Error("key is not an RSA key");

    // The signing input is the protected header as received, a dot, and then the payload
    // re-encoded as base64url, or the payload as it is when b64 is false.
    std::string signingInput =
        sig.protectedRaw + "." + (sig.b64 ? text::EncodeBase64URL(token.payload) : token.payload);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, &pctx, md, nullptr, key) == 1;
    if (ok && pss)
        ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
             EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_AUTO) == 1;
    ok = ok && EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.signature.data()),
                                sig.signature.size(),
                                reinterpret_cast<const unsigned char*>(signingInput.data()),
                                signingInput.size()) == 1;
    // pctx belongs to ctx and is freed along with it.
    EVP_MD_CTX_free(ctx);
    // Every failure, from allocation to a signature that does not match, gives the same error.
    if (!ok) return Error("error in cryptographic primitive");
    return decodeClaims(token.payload);
}

}  // namespace tavrik::corvane
