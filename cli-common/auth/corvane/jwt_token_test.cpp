// Signed tokens: which signatures are accepted, the JSON forms, and what a
// validated token does to the record.

#include "cli-common/auth/corvane/jwt_token.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli-common/auth/corvane/jwt_keys.h"
#include "cli-common/auth/corvane/session.h"
#include "cli-common/text/base64.h"
#include "tests/support/fake_identity.h"
#include "tests/support/fake_platform.h"
#include "tests/support/rs256.h"

namespace tavrik::corvane {
namespace {

using nlohmann::json;
using testing::RS256Key;

// Shorthand for the base64url encoder used to build token parts.
std::string b64(const std::string& s) {
    return text::EncodeBase64URL(s);
}

// Returns base with extra's members added or replaced, as json::update does.
json with(json base, const json& extra) {
    base.update(extra);
    return base;
}

// A second signing key, built once on first use. Its signatures must fail against the default key.
const RS256Key& otherKey() {
    static const RS256Key key("other");
    return key;
}

// One in-process Crypto, created on first use and shared by every test here, including the key-set
// depth check.
platform::Crypto& crypto() {
    static const auto c = testing::NewInProcessCrypto();
    return *c;
}

// Checks the token's signature with the default test key.
Result<CorvaneClaim> verifyWithDefaultKey(const SignedToken& token) {
    const RS256Key& signer = RS256Key::Default();
    auto key = crypto().RsaKey(signer.Modulus(), signer.Exponent());
    if (!key) return key.error();
    return verifyClaims(crypto(), token, **key);
}

// Claims with an email to read back and an exp far ahead, which verification does not consult.
const json kClaims = {{"user_info", {{"email", "dev@example.com"}}}, {"exp", 4102444800}};

// A compact token with header {"alg": headerAlg, "kid": "k1"} + extra,
// signed under signAlg.
std::string compact(const std::string& headerAlg, const std::string& signAlg,
                    const json& claims = kClaims, const json& headerExtra = json::object(),
                    const RS256Key& key = RS256Key::Default()) {
    // Extra header members are merged after alg and kid, so they can add crit or b64 or override
    // either field.
    json header = {{"alg", headerAlg}, {"kid", "k1"}};
    header.update(headerExtra);
    std::string input = b64(header.dump()) + "." + b64(claims.dump());
    // The third part is the base64url signature, made by the chosen test key under signAlg over
    // the first two parts joined by ".".
    return input + "." + b64(key.RawSignature(signAlg, input));
}

struct VerifyCase {
    std::string name;
    std::string token;
    std::string email;  // expected on success
    bool ok;
};

// Each case either parses and verifies against the default key and yields the expected email, or
// fails at one stage or the other.
TEST(JWSVerification, AlgorithmsAndSignatures) {
    const json expired = {{"user_info", {{"email", "old@example.com"}}}, {"exp", 1000}};
    std::string good = compact("RS256", "RS256");
    std::string flipped = good;
    // Alters a signature character that is not the last, so every one of its bits counts; the
    // token still decodes but no longer verifies.
    flipped[flipped.size() - 5] = flipped[flipped.size() - 5] == 'A' ? 'B' : 'A';
    // The header sets b64 to false and lists it in crit, so the payload is sent and signed as raw
    // JSON.
    std::string unencoded = [] {
        json header = {{"alg", "RS256"}, {"kid", "k1"}, {"b64", false}, {"crit", {"b64"}}};
        // An unencoded payload cannot hold "." in the compact form.
        std::string payload = json{{"user_info", {{"email", "dev@localhost"}}}}.dump();
        std::string input = b64(header.dump()) + "." + payload;
        return input + "." + b64(RS256Key::Default().RawSignature("RS256", input));
    }();
    // Adds a space, a newline and a tab next to the separators; the case expects them to be
    // ignored.
    std::string parts = [&] {
        auto a = good.find('.'), b = good.rfind('.');
        return std::string(good.substr(0, a)) + " \n" + good.substr(a, b - a) + "\t" +
               good.substr(b);
    }();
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
        {"other key", compact("RS256", "RS256", kClaims, json::object(), otherKey()), "", false},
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
        auto parsed = parseSigned(c.token);
        // A parse error is carried into the claims Result, so one comparison with c.ok covers both
        // stages.
        Result<CorvaneClaim> claims = parsed ? verifyWithDefaultKey(*parsed) : parsed.error();
        EXPECT_EQ(claims.ok(), c.ok) << (claims ? "" : claims.error().message());
        if (claims.ok() && c.ok) {
            EXPECT_EQ(claims->UserInfo.Email, c.email);
        }
    }
}

// Rebuilds a PS384 compact token in flattened and general JSON form, so each layout is tested with
// the same valid signature.
TEST(JWSVerification, JSONForms) {
    std::string token = compact("PS384", "PS384");
    auto a = token.find('.'), b = token.rfind('.');
    std::string prot = token.substr(0, a), payload = token.substr(a + 1, b - a - 1),
                sig = token.substr(b + 1);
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
        Result<CorvaneClaim> claims = parsed ? verifyWithDefaultKey(*parsed) : parsed.error();
        EXPECT_EQ(claims.ok(), c.ok) << (claims ? "" : claims.error().message());
        // keyID must come from the protected header, even when an unprotected header is present.
        if (parsed && claims) {
            EXPECT_EQ(parsed->keyID, "k1");
        }
    }
}

// Depth errors must come back with the same message from token parsing, claims decoding and
// key-set selection. The base64url-wrapped header is only required to fail.
TEST(JWSVerification, DocumentsNestedPastTheLimitAreRefusedUnread) {
    // 100,000 levels (200 KB): reading or copying such a document with the
    // library recursed once per level and overflowed the stack.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string depthError = "invalid character '[' exceeded max depth";
    std::string token = compact("RS256", "RS256");
    const std::string prot = token.substr(0, token.find('.'));
    const std::string full = R"({"payload":"e30","protected":")" + prot +
                             R"(","signature":"AA","header":{"x":)" + deep + "}}";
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
    // Selection takes the Crypto explicitly, so the shared instance is passed.
    auto keys = selectKeyFromJWKS(crypto(), "k1", R"({"keys":)" + deep + "}");
    ASSERT_FALSE(keys.ok());
    EXPECT_EQ(keys.error().message(), depthError);
}

// ---- validateToken against a key-set endpoint ----

class ValidateToken : public ::testing::Test {
protected:
    // Points the session at the fake identity server and presets a user name, so failures can be
    // shown to leave it untouched.
    void SetUp() override {
        creds.url = identity.loginURL();
        creds.record->UserName = "previous@example.com";
    }
    // Members are built in declaration order: the platform is wired to the identity server, and
    // the session uses the platform's context.
    testing::FakeIdentity identity;
    testing::FakePlatform fake{identity.server()};
    Session creds{fake.context(), settings::Settings{}, std::make_shared<Credentials>()};
};

// A valid token sets the name from its email, with exactly one key-set fetch over one transport
// whose timeout is 15 seconds.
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

// Each case installs its key-set reply, expects an error (with an exact message when one is
// given), and checks that the name set in SetUp survives.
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
        // Sets the reply for the key-set path before validating, so the session fetches this
        // case's reply.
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
