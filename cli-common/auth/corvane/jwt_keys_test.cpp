// Key sets: which key of a set a token's key id picks, and which sets cannot
// be read at all.

#include "cli-common/auth/corvane/jwt_keys.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli-common/text/base64.h"
#include "tests/support/fake_crypto.h"
#include "tests/support/rs256.h"

namespace tavrik::corvane {
namespace {

using nlohmann::json;
using testing::RS256Key;

// Encodes as base64url, the form bytesMember decodes.
std::string b64(const std::string& s) {
    return text::EncodeBase64URL(s);
}

// Builds an RSA JWK from the test key's parts; with withPrivate the private exponent and both
// primes are added, which readRSA checks only for presence.
json rsaJWK(const RS256Key& key, const std::string& kid, const std::string& alg, bool withPrivate) {
    json k = {{"kty", "RSA"},
              {"kid", kid},
              {"alg", alg},
              {"n", b64(key.Modulus())},
              {"e", b64(key.Exponent())}};
    if (withPrivate) {
        k["d"] = b64(key.PrivateExponent());
        k["p"] = b64(key.Prime1());
        k["q"] = b64(key.Prime2());
    }
    return k;
}

// RFC 7517 appendix A.1 and RFC 8037 appendix A.2.
const json kECKey = {{"kty", "EC"},
                     {"crv", "P-256"},
                     {"x", "MKBCTNIcKUSDii11ySs3526iDZ8AiTo7Tu6KPAqv7D4"},
                     {"y", "4Etl6SRW2YiLUrN5vfvVHuhp7x8PxltmWWlbbM4IFyM"}};
const json kEdKey = {
    {"kty", "OKP"}, {"crv", "Ed25519"}, {"x", "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo"}};

// update replaces or adds top-level members, so a case can alter one field of a known-good key;
// setting kid to null keeps the member but textMember reads it as absent.
json with(json base, const json& extra) {
    base.update(extra);
    return base;
}

// A function-local static, so every case that needs the second signer shares one instance.
const RS256Key& otherKey() {
    static const RS256Key key("other");
    return key;
}

// Whether `key` is the public half of `signer`.
bool isKeyOf(platform::Crypto& crypto, const PublicKey& key, const RS256Key& signer) {
    // Checks identity by verifying a signature over "probe" made with the signer's private key;
    // any error from the crypto counts as no match.
    auto ok =
        crypto.VerifyRsa(*key, platform::HashAlgorithm::Sha256, platform::RsaPadding::Pkcs1v15,
                         "probe", signer.RawSignature("RS256", "probe"));
    return ok.ok() && *ok;
}

struct KeyCase {
    std::string name;
    std::string kid;
    json keys;
    // Default and Other say which test key the selected key must be; NotFound expects
    // ErrKeyNotFound; Unreadable expects any other error.
    enum { Default, Other, NotFound, Unreadable } expect;
};

TEST(JWKSKeySelection, FirstQualifyingKeyDecides) {
    const RS256Key& def = RS256Key::Default();
    const RS256Key& other = otherKey();
    auto crypto = testing::NewInProcessCrypto();
    // The cases mix selection rules with set-wide failures: a bad key anywhere in the list, even
    // one the kid does not name, must give Unreadable, while a matching key of the wrong type must
    // give NotFound.
    const std::vector<KeyCase> cases = {
        {"RS256 key", "k1", {rsaJWK(def, "k1", "RS256", false)}, KeyCase::Default},
        {"RSA256 is taken as RS256", "k1", {rsaJWK(def, "k1", "RSA256", false)}, KeyCase::Default},
        {"RS512 key is not used", "k1", {rsaJWK(def, "k1", "RS512", false)}, KeyCase::NotFound},
        {"alg compared exactly", "k1", {rsaJWK(def, "k1", "rs256", false)}, KeyCase::NotFound},
        {"kid compared exactly", "K1", {rsaJWK(def, "k1", "RS256", false)}, KeyCase::NotFound},
        {"later key with the kid",
         "k2",
         {rsaJWK(def, "k1", "RS256", false), rsaJWK(other, "k2", "RS256", false)},
         KeyCase::Other},
        {"first of two matches",
         "k1",
         {rsaJWK(other, "k1", "RS256", false), rsaJWK(def, "k1", "RS256", false)},
         KeyCase::Other},
        {"unsupported alg skipped",
         "k1",
         {rsaJWK(other, "k1", "PS256", false), rsaJWK(def, "k1", "RS256", false)},
         KeyCase::Default},
        {"EC key marked RS256 ends the search",
         "k1",
         {with(kECKey, {{"kid", "k1"}, {"alg", "RS256"}}), rsaJWK(def, "k1", "RS256", false)},
         KeyCase::NotFound},
        {"Ed25519 key marked RS256 ends the search",
         "k1",
         {with(kEdKey, {{"kid", "k1"}, {"alg", "RS256"}}), rsaJWK(def, "k1", "RS256", false)},
         KeyCase::NotFound},
        {"symmetric key marked RS256",
         "k1",
         {{{"kty", "oct"}, {"k", "c2VjcmV0"}, {"kid", "k1"}, {"alg", "RS256"}}},
         KeyCase::NotFound},
        {"private key used through its public part",
         "k1",
         {rsaJWK(def, "k1", "RS256", true)},
         KeyCase::Default},
        {"empty kid matches a key without kid",
         "",
         {with(rsaJWK(def, "x", "RS256", false), {{"kid", nullptr}})},
         KeyCase::Default},
        {"empty kid does not match a named key",
         "",
         {rsaJWK(def, "k1", "RS256", false)},
         KeyCase::NotFound},
        {"no keys", "k1", json::array(), KeyCase::NotFound},
        {"unknown key type anywhere",
         "k1",
         {rsaJWK(def, "k1", "RS256", false), {{"kty", "XYZ"}, {"kid", "k9"}}},
         KeyCase::Unreadable},
        {"RSA key without e",
         "k9",
         {rsaJWK(def, "k1", "RS256", false), json{{"kty", "RSA"}, {"kid", "k9"}, {"n", "AQAB"}}},
         KeyCase::Unreadable},
        {"EC point off the curve",
         "k1",
         {with(kECKey, {{"y", b64(std::string(32, '\x01'))}}), rsaJWK(def, "k1", "RS256", false)},
         KeyCase::Unreadable},
        {"unknown curve", "k1", {with(kECKey, {{"crv", "P-999"}})}, KeyCase::Unreadable},
        {"RSA private key without factors",
         "k1",
         {with(rsaJWK(def, "k1", "RS256", false), {{"d", "AQAB"}})},
         KeyCase::Unreadable},
        {"bad base64 in n",
         "k1",
         {with(rsaJWK(def, "k1", "RS256", false), {{"n", "!!"}})},
         KeyCase::Unreadable},
    };
    // SCOPED_TRACE attaches the case name to any failure, since every case shares the assertions
    // inside the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case's list is wrapped as the keys member and serialised, so the text parser path
        // is exercised rather than a prebuilt json value.
        auto key = selectKeyFromJWKS(*crypto, c.kid, json{{"keys", c.keys}}.dump());
        switch (c.expect) {
            case KeyCase::Default:
            case KeyCase::Other:
                ASSERT_TRUE(key.ok()) << key.error().message();
                // Success alone is not enough: the key must verify signatures of the expected
                // signer, which tells "first of two matches" apart from taking the later key.
                EXPECT_TRUE(isKeyOf(*crypto, *key, c.expect == KeyCase::Default ? def : other));
                break;
            case KeyCase::NotFound:
                ASSERT_FALSE(key.ok());
                EXPECT_TRUE(key.error().Is(ErrKeyNotFound)) << key.error().message();
                break;
            case KeyCase::Unreadable:
                ASSERT_FALSE(key.ok());
                // Unreadable cases must fail with some error other than ErrKeyNotFound, so a
                // set-wide parse failure cannot pass as a plain miss.
                EXPECT_FALSE(key.error().Is(ErrKeyNotFound)) << key.error().message();
                break;
        }
    }
}

TEST(JWKSKeySelection, DocumentThatIsNotAKeySet) {
    auto crypto = testing::NewInProcessCrypto();
    // Text that is not JSON and a keys member that is an object both fail outright.
    EXPECT_FALSE(selectKeyFromJWKS(*crypto, "k1", "not json").ok());
    EXPECT_FALSE(selectKeyFromJWKS(*crypto, "k1", R"({"keys":{}})").ok());
    // An object without keys reads as an empty set, so the result is the key-not-found error,
    // checked here by its message.
    auto none = selectKeyFromJWKS(*crypto, "k1", "{}");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), "key not found");
}

// A library that cannot be loaded is reported as such, not as a bad key.
TEST(JWKSKeySelection, CryptoLibraryThatDoesNotLoad) {
    auto crypto = testing::NewUnloadableCrypto("cannot load libcrypto.so.3: gone");
    // Both the RSA reader, through RsaKey, and the EC reader, through IsPointOnCurve, must pass
    // the load failure through unchanged instead of turning it into an invalid-key error.
    for (const json& key : {rsaJWK(RS256Key::Default(), "k1", "RS256", false), kECKey}) {
        auto selected = selectKeyFromJWKS(*crypto, "k1", json{{"keys", {key}}}.dump());
        ASSERT_FALSE(selected.ok());
        EXPECT_EQ(selected.error().message(), "cannot load libcrypto.so.3: gone");
    }
}

}  // namespace
}  // namespace tavrik::corvane
