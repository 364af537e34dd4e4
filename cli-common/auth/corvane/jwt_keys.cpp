/*
 * Fetches the identity service's JSON Web Key Set and picks the RSA public key a token names.
 * getPublicKeyFromJWKS downloads the set and hands its body to selectKeyFromJWKS. That function
 * parses every entry through parseJWK before choosing any, so one malformed key of any type fails
 * the whole set. parseJWK dispatches on kty to a per-type reader; only readRSA builds a key, while
 * the other readers validate presence and sizes, and readEC also asks the crypto whether the point
 * lies on the curve.
 */
#include "cli-common/auth/corvane/jwt_keys.h"

#include <chrono>
#include <map>
#include <vector>

#include "cli-common/auth/corvane/jwt_json.h"
#include "cli-common/auth/corvane/token.h"
#include "cli-common/platform/http.h"

namespace tavrik::corvane {

using json = nlohmann::json;

const Error ErrKeyNotFound("key not found");
const std::set<std::string> supportedAlgorithms = {"RS256", "RSA256"};

namespace {

// rsa stays null for non-RSA keys; selectKeyFromJWKS relies on that to refuse a matching key of
// another type.
struct ParsedKey {
    std::string kid;
    std::string alg;
    PublicKey rsa;  // set for RSA keys (public, or the public part of a private one)
};

Error readRSA(platform::Crypto& crypto, const json& raw, ParsedKey& key) {
    std::string n, e, d, p, q;
    bool hasN, hasE, hasD, hasP, hasQ;
    // Each tuple pairs a member name with pointers to its output and presence flag, so one loop
    // reads all five members; the first base64 error stops it.
    for (auto [name, out, has] : {std::tuple{"n", &n, &hasN},
                                  {"e", &e, &hasE},
                                  {"d", &d, &hasD},
                                  {"p", &p, &hasP},
                                  {"q", &q, &hasQ}})
        if (Error err = bytesMember(raw, name, *out, *has)) return err;
    if (!hasN || !hasE || n.empty() || e.empty())
        return Error("invalid RSA key, missing n/e values");
    // A private exponent needs both prime factors, but d, p and q are only checked for presence
    // and never reach the crypto call, which builds the key from n and e alone.
    if (hasD && (!hasP || !hasQ || d.empty()))
        return Error("invalid RSA private key, missing values");
    auto rsa = crypto.RsaKey(n, e);
    if (!rsa) {
        // Only ErrUnusableKey is reworded; any other failure, such as a crypto library that cannot
        // be loaded, is returned unchanged so the caller sees its real cause.
        if (rsa.error().Is(platform::ErrUnusableKey)) return Error("invalid RSA key");
        return rsa.error();
    }
    key.rsa = std::move(*rsa);
    return {};
}

Error readEC(platform::Crypto& crypto, const json& raw) {
    static const std::map<std::string, std::pair<platform::Curve, size_t>> curves = {
        {"P-256", {platform::Curve::P256, 32}},
        {"P-384", {platform::Curve::P384, 48}},
        {"P-521", {platform::Curve::P521, 66}}};
    std::string crv;
    if (Error e = textMember(raw, "crv", crv)) return e;
    auto curve = curves.find(crv);
    if (curve == curves.end()) return Error("unsupported elliptic curve '" + crv + "'");
    std::string x, y, d;
    bool hasX, hasY, hasD;
    if (Error e = bytesMember(raw, "x", x, hasX)) return e;
    if (Error e = bytesMember(raw, "y", y, hasY)) return e;
    if (Error e = bytesMember(raw, "d", d, hasD)) return e;
    // The expected byte length per coordinate is the curve size rounded up to whole bytes: 256/8 =
    // 32, 384/8 = 48, and 521 bits need 66 bytes.
    size_t size = curve->second.second;
    if (!hasX || !hasY) return Error("invalid EC key, missing x/y values");
    // Lengths are checked before the on-curve test, so the crypto call only sees coordinates of
    // the curve's size; d is checked for length only.
    if (x.size() != size || y.size() != size || (hasD && d.size() != size))
        return Error("invalid EC key, wrong coordinate length");
    auto onCurve = crypto.IsPointOnCurve(curve->second.first, x, y);
    if (!onCurve) return onCurve.error();
    if (!*onCurve) return Error("invalid EC key, X/Y are not on declared curve");
    return {};
}

Error readEd25519(const json& raw) {
    std::string crv, x, d;
    bool hasX, hasD;
    if (Error e = textMember(raw, "crv", crv)) return e;
    // An absent crv reads as empty and is refused like any name other than Ed25519.
    if (crv != "Ed25519") return Error("unsupported curve '" + crv + "'");
    if (Error e = bytesMember(raw, "x", x, hasX)) return e;
    if (Error e = bytesMember(raw, "d", d, hasD)) return e;
    if (!hasX || x.size() != 32 || (hasD && d.size() != 32)) return Error("invalid Ed25519 key");
    return {};
}

Error readSymmetric(const json& raw) {
    std::string k;
    bool hasK;
    if (Error e = bytesMember(raw, "k", k, hasK)) return e;
    if (!hasK) return Error("invalid symmetric key, missing k value");
    return {};
}

// Reads one key of the set.  Only RSA keys are kept; the others are checked
// for shape, since one malformed member makes the whole set unreadable.
Result<ParsedKey> parseJWK(platform::Crypto& crypto, const json& raw) {
    if (!raw.is_object()) return Error("json web key is not an object");
    ParsedKey key;
    std::string kty, use;
    if (Error e = textMember(raw, "kty", kty)) return e;
    if (Error e = textMember(raw, "kid", key.kid)) return e;
    if (Error e = textMember(raw, "alg", key.alg)) return e;
    if (Error e = textMember(raw, "use", use)) return e;

    Error err;
    if (kty == "RSA")
        err = readRSA(crypto, raw, key);
    else if (kty == "EC")
        err = readEC(crypto, raw);
    else if (kty == "OKP")
        err = readEd25519(raw);
    else if (kty == "oct")
        err = readSymmetric(raw);
    else
        err = Error("unknown json web key type '" + kty + "'");
    if (err) return err;
    return key;
}

}  // namespace

Result<PublicKey> selectKeyFromJWKS(platform::Crypto& crypto, const std::string& keyID,
                                    const std::string& document) {
    auto doc = parseJSON(document);
    if (!doc) return doc.error();
    // A null document is treated as an empty set rather than as an error.
    if (doc->is_null()) return ErrKeyNotFound;
    if (!doc->is_object()) return Error("json: key set is not an object");
    std::vector<ParsedKey> keys;
    // A missing or null keys member also leaves the list empty, so "{}" gives ErrKeyNotFound.
    if (const json* list = member(*doc, "keys"); list != nullptr && !list->is_null()) {
        if (!list->is_array()) return Error("json: \"keys\" is not a list");
        for (const auto& raw : *list) {
            auto key = parseJWK(crypto, raw);
            if (!key) return key.error();
            keys.push_back(std::move(*key));
        }
    }
    for (const auto& key : keys) {
        // alg and kid are compared exactly, unlike member names; the first key passing both
        // decides, and a non-RSA one ends the search with ErrKeyNotFound rather than trying later
        // keys.
        if (supportedAlgorithms.count(key.alg) == 0 || key.kid != keyID) continue;
        if (key.rsa) return key.rsa;
        return ErrKeyNotFound;
    }
    return ErrKeyNotFound;
}

Result<PublicKey> getPublicKeyFromJWKS(const platform::Context& ctx, const std::string& keyID,
                                       const std::string& endpoint) {
    auto keysURL = identityEndpoint(endpoint, "/v1/jwks/auth/keys", /*keepQuery=*/true);
    if (!keysURL) return keysURL.error();
    platform::TransportOptions options;
    options.timeout = std::chrono::seconds(15);
    platform::Client client(ctx.newTransport(options));
    platform::Request req;
    req.method = "GET";
    req.url = *keysURL;
    auto resp = client.Do(std::move(req));
    if (!resp) return resp.error();
    // Any status but 200 is refused before the body is read, e.g. a 404 gives "unexpected status
    // code '404'".
    if (resp->status != 200)
        return Error("unexpected status code '" + std::to_string(resp->status) + "'");
    return selectKeyFromJWKS(*ctx.crypto, keyID, resp->body);
}

}  // namespace tavrik::corvane
