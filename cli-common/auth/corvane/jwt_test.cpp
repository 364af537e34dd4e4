// Token validation: which key of a key set is used, which signatures are
// accepted, and what a validated token does to the record.

#include "cli-common/auth/corvane/jwt.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "cli-common/auth/corvane/session.h"
#include "cli-common/text/base64.h"
#include "tests/support/fake_identity.h"
#include "tests/support/fake_platform.h"
#include "tests/support/rs256.h"
#include "tests/support/test_ca.h"

namespace tavrik::corvane {
namespace {

using nlohmann::json;
using testing::RS256Key;

// Shorthand for the base64url encoder, the encoding that both JWK members and token parts use.
std::string b64(const std::string& s) {
    return text::EncodeBase64URL(s);
}

// Reads one big-number parameter of an RSA key, such as the modulus or a prime factor, and returns
// its big-endian bytes base64url-encoded, which is how a JWK carries RSA numbers. The BIGNUM that
// EVP_PKEY_get_bn_param allocates is owned here and freed before returning.
std::string bnParam(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    // The buffer is sized by BN_num_bytes, so BN_bn2bin fills it exactly and writes no leading
    // zero bytes.
    std::string out(static_cast<size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
    BN_free(bn);
    return b64(out);
}

// Builds an RSA JWK from a real key and writes kid and alg exactly as passed, so cases can label a
// key with names the selector must reject. withPrivate adds the private exponent d and the factors
// p and q, so a case can check that a full private key still yields its public half.
json rsaJWK(EVP_PKEY* key, const std::string& kid, const std::string& alg, bool withPrivate) {
    json k = {{"kty", "RSA"},
              {"kid", kid},
              {"alg", alg},
              {"n", bnParam(key, OSSL_PKEY_PARAM_RSA_N)},
              {"e", bnParam(key, OSSL_PKEY_PARAM_RSA_E)}};
    if (withPrivate) {
        k["d"] = bnParam(key, OSSL_PKEY_PARAM_RSA_D);
        k["p"] = bnParam(key, OSSL_PKEY_PARAM_RSA_FACTOR1);
        k["q"] = bnParam(key, OSSL_PKEY_PARAM_RSA_FACTOR2);
    }
    return k;
}

// RFC 7517 appendix A.1 and RFC 8037 appendix A.2.
const json kECKey = {{"kty", "EC"},
                     {"crv", "P-256"},
                     {"x", "MKBCTNIcKUSDii11ySs3526iDZ8AiTo7Tu6KPAqv7D4"},
                     {"y", "4Etl6SRW2YiLUrN5vfvVHuhp7x8PxltmWWlbbM4IFyM"}};
// Well-formed public keys that are not RSA. Cases give them a kid and alg RS256 to see whether a
// wrong key type ends the search or is passed over.
const json kEdKey = {
    {"kty", "OKP"}, {"crv", "Ed25519"}, {"x", "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo"}};

// Returns a copy of base with extra's members added or overwritten, as json::update does. A member
// set to null stays present with a null value, and that is how the empty-kid case builds a key
// whose kid is null.
json with(json base, const json& extra) {
    base.update(extra);
    return base;
}

// A second RSA key, built once on first use and shared by all tests. Its public part differs from
// the default key's, so EVP_PKEY_eq can tell which entry the selector returned.
const RS256Key& otherKey() {
    static const RS256Key key("other");
    return key;
}

// One selection scenario: the kid taken from a token, the array placed under "keys", and the
// expected outcome. Default and Other mean a key equal to that test key comes back. NotFound means
// the ErrKeyNotFound error, and Unreadable means any other error.
struct KeyCase {
    std::string name;
    std::string kid;
    json keys;
    enum { Default, Other, NotFound, Unreadable } expect;
};

// The table pins the selection rules. Kid and alg are compared exactly, "RSA256" counts as RS256,
// and entries with other algorithms are passed over. The first entry with a matching kid and an
// accepted alg decides, and if it is not an RSA key the result is NotFound. An unreadable entry
// anywhere in the set fails the whole set with another error, even when an earlier entry matches,
// as when k1 is valid but the k9 entry has an unknown type.
TEST(JWKSKeySelection, FirstQualifyingKeyDecides) {
    EVP_PKEY* def = RS256Key::Default().key();
    EVP_PKEY* other = otherKey().key();
    // Where two entries share kid k1, the returned key shows the order rule. In "first of two
    // matches" the other key wins because it comes first, while in "unsupported alg skipped" the
    // PS256 entry is passed over and the default key is returned.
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The selector takes the key-set document as text, so the array is wrapped as {"keys":
        // [...]} and serialised.
        auto key = selectKeyFromJWKS(c.kid, json{{"keys", c.keys}}.dump());
        switch (c.expect) {
            case KeyCase::Default:
            case KeyCase::Other:
                ASSERT_TRUE(key.ok()) << key.error().message();
                // EVP_PKEY_eq returns 1 only when both keys have the same public components, which
                // tells the default key apart from the other one.
                EXPECT_EQ(EVP_PKEY_eq(key->get(), c.expect == KeyCase::Default ? def : other), 1);
                break;
            case KeyCase::NotFound:
                ASSERT_FALSE(key.ok());
                EXPECT_TRUE(key.error().Is(ErrKeyNotFound)) << key.error().message();
                break;
            case KeyCase::Unreadable:
                ASSERT_FALSE(key.ok());
                // Unreadable cases require only an error other than ErrKeyNotFound; the exact
                // message is left open.
                EXPECT_FALSE(key.error().Is(ErrKeyNotFound)) << key.error().message();
                break;
        }
    }
}

// A document that is not JSON, or whose "keys" is an object rather than an array, is refused. An
// object with no "keys" member is read as an empty set and gives the plain "key not found"
// message.
TEST(JWKSKeySelection, DocumentThatIsNotAKeySet) {
    EXPECT_FALSE(selectKeyFromJWKS("k1", "not json").ok());
    EXPECT_FALSE(selectKeyFromJWKS("k1", R"({"keys":{}})").ok());
    auto none = selectKeyFromJWKS("k1", "{}");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), "key not found");
}

// ---- signatures ----

std::string signWith(EVP_PKEY* key, const std::string& alg, const std::string& input) {
    // The digest follows the algorithm's suffix: "256" gives SHA-256, "384" gives SHA-384, and
    // anything else gives SHA-512. For example, "PS384" signs with SHA-384 and PSS padding.
    const EVP_MD* md = alg.ends_with("256")   ? EVP_sha256()
                       : alg.ends_with("384") ? EVP_sha384()
                                              : EVP_sha512();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    EVP_DigestSignInit(ctx, &pctx, md, nullptr, key);
    // PS algorithms switch the RSA padding to PSS with a salt as long as the digest. Without this
    // step the key signs with PKCS#1 v1.5, which is what the RS cases rely on.
    if (alg.starts_with("PS")) {
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST);
    }
    size_t len = 0;
    auto in = reinterpret_cast<const unsigned char*>(input.data());
    // The first call, with a null buffer, only reports the maximum signature size. The second call
    // writes the signature and sets len to the bytes actually written, which the resize below
    // keeps.
    EVP_DigestSign(ctx, nullptr, &len, in, input.size());
    std::string sig(len, '\0');
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len, in, input.size());
    EVP_MD_CTX_free(ctx);
    sig.resize(len);
    return sig;
}

// Claims shared by most cases. The email is read back after verification, and the exp lies far
// ahead; the "expiry plays no part" case shows that verification ignores exp.
const json kClaims = {{"user_info", {{"email", "dev@example.com"}}}, {"exp", 4102444800}};

// A compact token with header {"alg": headerAlg, "kid": "k1"} + extra,
// signed under signAlg.
std::string compact(const std::string& headerAlg, const std::string& signAlg,
                    const json& claims = kClaims, const json& headerExtra = json::object(),
                    EVP_PKEY* key = RS256Key::Default().key()) {
    // headerExtra is merged after alg and kid, so it can add members such as crit or b64, or
    // override either field.
    json header = {{"alg", headerAlg}, {"kid", "k1"}};
    header.update(headerExtra);
    // The signing input is the base64url header and claims joined by "."; the signature over that
    // input becomes the third part.
    std::string input = b64(header.dump()) + "." + b64(claims.dump());
    return input + "." + b64(signWith(key, signAlg, input));
}

struct VerifyCase {
    std::string name;
    std::string token;
    std::string email;  // expected on success
    bool ok;
};

// Header alg and signing alg are separate arguments to compact, so failure cases can name one
// algorithm in the header while signing under another.
TEST(JWSVerification, AlgorithmsAndSignatures) {
    const json expired = {{"user_info", {{"email", "old@example.com"}}}, {"exp", 1000}};
    std::string good = compact("RS256", "RS256");
    std::string flipped = good;
    // Changes one character a few places before the end of the signature part to 'A' or 'B',
    // whichever differs. Every bit of a base64url character that is not the last is used, so the
    // token still decodes but the signature bytes change.
    flipped[flipped.size() - 5] = flipped[flipped.size() - 5] == 'A' ? 'B' : 'A';
    // Builds a token whose header sets b64 to false and lists it in crit, so the payload appears
    // as raw JSON both in the token and in the signing input.
    std::string unencoded = [] {
        json header = {{"alg", "RS256"}, {"kid", "k1"}, {"b64", false}, {"crit", {"b64"}}};
        // An unencoded payload cannot hold "." in the compact form.
        std::string payload = json{{"user_info", {{"email", "dev@localhost"}}}}.dump();
        std::string input = b64(header.dump()) + "." + payload;
        return input + "." + b64(signWith(RS256Key::Default().key(), "RS256", input));
    }();
    // Inserts a space and a newline before the first "." and a tab before the last one; the case
    // expects these characters to be ignored.
    std::string parts = [&] {
        auto a = good.find('.'), b = good.rfind('.');
        return std::string(good.substr(0, a)) + " \n" + good.substr(a, b - a) + "\t" +
               good.substr(b);
    }();
    // "RSA256" is accepted as a key label in the selection test, but here it is expected to be
    // refused as a token algorithm. The user_info and aud cases show that claims of the wrong type
    // fail even under a valid signature.
    const std::vector<VerifyCase> cases = {
        {"RS256", good, "dev@example.com", true},
        {"RS384", compact("RS384", "RS384"), "dev@example.com", true},
        {"RS512", compact("RS512", "RS512"), "dev@example.com", true},
        {"PS256", compact("PS256", "PS256"), "dev@example.com", true},
        {"PS384", compact("PS384", "PS384"), "dev@example.com", true},
        {"PS512", compact("PS512", "PS512"), "dev@example.com", true},
        {"white space is ignored", parts, "dev@example.com", true},
        {"expiry plays no part", compact("RS256", "RS256", expired), "old@example.com", true},
        {"no user_info", compact("RS256", "RS256", json{{"sub", "x"}}), "", true},
        {"unencoded payload (b64 critical)", unencoded, "dev@localhost", true},
        {"tampered signature", flipped, "", false},
        {"other key", compact("RS256", "RS256", kClaims, json::object(), otherKey().key()), "",
         false},
        {"header names another algorithm", compact("RS256", "PS256"), "", false},
        {"HS256", compact("HS256", "RS256"), "", false},
        {"none", compact("none", "RS256"), "", false},
        {"RSA256 is no token algorithm", compact("RSA256", "RS256"), "", false},
        {"unknown critical header",
         compact("RS256", "RS256", kClaims, {{"crit", {"exp"}}, {"exp", 1}}), "", false},
        {"exp that is not a number",
         compact("RS256", "RS256", {{"exp", "tomorrow"}, {"user_info", {{"email", "a@b"}}}}), "",
         false},
        {"user_info that is not an object", compact("RS256", "RS256", {{"user_info", "x"}}), "",
         false},
        {"aud list of numbers", compact("RS256", "RS256", {{"aud", {1, 2}}}), "", false},
        {"two parts", good.substr(0, good.rfind('.')), "", false},
        {"four parts", good + ".x", "", false},
        {"not base64", "a*b.c.d", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsing and verification are chained into one Result, so a failure at either stage is
        // checked against c.ok the same way.
        auto parsed = parseSigned(c.token);
        Result<CorvaneClaim> claims =
            parsed ? verifyClaims(*parsed, RS256Key::Default().key()) : parsed.error();
        EXPECT_EQ(claims.ok(), c.ok) << (claims ? "" : claims.error().message());
        // The email is compared only when success was both expected and reached; a wrong ok value
        // is already reported above.
        if (claims.ok() && c.ok) {
            EXPECT_EQ(claims->UserInfo.Email, c.email);
        }
    }
}

// Splits a PS384 compact token into its three parts and rebuilds them as flattened and general
// JSON serializations. Every case therefore carries the same valid signature in a different
// layout.
TEST(JWSVerification, JSONForms) {
    std::string token = compact("PS384", "PS384");
    auto a = token.find('.'), b = token.rfind('.');
    std::string prot = token.substr(0, a), payload = token.substr(a + 1, b - a - 1),
                sig = token.substr(b + 1);
    // One general-form signature entry, reused for the one-signature and two-signature cases.
    json entry = {{"protected", prot}, {"signature", sig}};
    struct Case {
        std::string name;
        json doc;
        bool ok;
    } cases[] = {
        {"flattened", {{"payload", payload}, {"protected", prot}, {"signature", sig}}, true},
        {"general, one signature", {{"payload", payload}, {"signatures", {entry}}}, true},
        {"kid in the unprotected header",
         {{"payload", payload}, {"signatures", {with(entry, {{"header", {{"x", 1}}}})}}},
         true},
        {"two signatures", {{"payload", payload}, {"signatures", {entry, entry}}}, false},
        {"no signature at all", {{"payload", payload}, {"signatures", json::array()}}, false},
        {"no payload", {{"signatures", {entry}}}, false},
        {"header repeats a protected member",
         {{"payload", payload}, {"signatures", {with(entry, {{"header", {{"alg", "PS384"}}}})}}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parseSigned(c.doc.dump());
        Result<CorvaneClaim> claims =
            parsed ? verifyClaims(*parsed, RS256Key::Default().key()) : parsed.error();
        EXPECT_EQ(claims.ok(), c.ok) << (claims ? "" : claims.error().message());
        // The kid comes from the protected header, so an unprotected header holding an unrelated
        // member must leave keyID as k1.
        if (parsed && claims) {
            EXPECT_EQ(parsed->keyID, "k1");
        }
    }
}

// Each entry point must refuse an over-deep document with the depth error. The compact form only
// has to fail, because its header is read after base64url decoding.
TEST(JWSVerification, DocumentsNestedPastTheLimitAreRefusedUnread) {
    // 100,000 levels (200 KB): reading or copying such a document with the
    // library recursed once per level and overflowed the stack.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The same message is expected from parseSigned, decodeClaims and selectKeyFromJWKS.
    const std::string depthError = "invalid character '[' exceeded max depth";
    std::string token = compact("RS256", "RS256");
    const std::string prot = token.substr(0, token.find('.'));
    // A flattened form whose unprotected "header" holds the deep array behind otherwise valid
    // members.
    const std::string full = R"({"payload":"e30","protected":")" + prot +
                             R"(","signature":"AA","header":{"x":)" + deep + "}}";
    // A general form whose "signatures" member is itself the deep array.
    const std::string general = R"({"payload":"e30","signatures":)" + deep + "}";
    for (const std::string& doc : {full, general}) {
        auto parsed = parseSigned(doc);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error().message(), depthError);
    }
    auto header = parseSigned(b64(R"({"alg":)" + deep + "}") + ".e30.AA");
    EXPECT_FALSE(header.ok());
    auto claims = decodeClaims(R"({"sub":)" + deep + "}");
    ASSERT_FALSE(claims.ok());
    EXPECT_EQ(claims.error().message(), depthError);
    auto keys = selectKeyFromJWKS("k1", R"({"keys":)" + deep + "}");
    ASSERT_FALSE(keys.ok());
    EXPECT_EQ(keys.error().message(), depthError);
}

// ---- validateToken against a key-set endpoint ----

class ValidateToken : public ::testing::Test {
protected:
    // The login URL points the session at the fake identity server. The preset user name lets each
    // test see whether validation changed the record.
    void SetUp() override {
        creds.url = identity.loginURL();
        creds.record->UserName = "previous@example.com";
    }
    // Members are built in declaration order. The fake platform needs the identity server and the
    // session needs the platform's context, so this order must be kept.
    testing::FakeIdentity identity;
    testing::FakePlatform fake{identity.server()};
    Session creds{fake.context(), settings::Settings{}, std::make_shared<Credentials>()};
};

// validateToken returns an Error that is false on success. One token leads to exactly one key-set
// fetch, over one transport created with a 15-second timeout.
TEST_F(ValidateToken, SetsTheUserNameFromTheEmailClaim) {
    ASSERT_FALSE(creds.validateToken(identity.MakeToken("dev@example.com")));
    EXPECT_EQ(creds.record->UserName, "dev@example.com");
    EXPECT_EQ(identity.count(testing::FakeIdentity::kKeys), 1u);
    ASSERT_EQ(fake.transports.size(), 1u);
    EXPECT_EQ(fake.transports[0].timeout, std::chrono::seconds(15));

    // A token without an e-mail empties the name; the key set is fetched anew.
    ASSERT_FALSE(creds.validateToken(RS256Key::Default().Sign({{"sub", "x"}})));
    EXPECT_EQ(creds.record->UserName, "");
    EXPECT_EQ(identity.count(testing::FakeIdentity::kKeys), 2u);
}

// Every case must return an error and keep the name set in SetUp. All cases share one fixture, so
// a case that changed the record would also make the cases after it fail.
TEST_F(ValidateToken, FailuresLeaveTheRecordAlone) {
    std::string token = identity.MakeToken("dev@example.com");
    struct Case {
        std::string name;
        testing::Reply keys;
        std::string token;
        std::string message;  // empty: any
    } cases[] = {
        {"key set unavailable", testing::Reply::Text(503, "down"), token,
         "unexpected status code '503'"},
        {"key set without the kid", testing::Reply::Json(200, otherKey().JWKS()), token,
         "key not found"},
        {"key set not JSON", testing::Reply::Text(200, "<html>"), token, ""},
        {"signed by another key", testing::Reply::Json(200, RS256Key::Default().JWKS()),
         otherKey().Sign({{"user_info", {{"email", "x@y"}}}}, {{"kid", "test-key"}}), ""},
        {"not a token", testing::Reply::Json(200, RS256Key::Default().JWKS()), "garbage", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the fake server's reply for the key-set path before each call, so each validation
        // fetches this case's key set.
        identity.server().On("GET", testing::FakeIdentity::kKeys, c.keys);
        Error err = creds.validateToken(c.token);
        ASSERT_TRUE(err);
        if (!c.message.empty()) {
            EXPECT_EQ(err.message(), c.message);
        }
        EXPECT_EQ(creds.record->UserName, "previous@example.com");
    }
}

}  // namespace
}  // namespace tavrik::corvane
