/*
 * Tests TokenSigner with one shared RSA signer. It checks that a signed token verifies and that
 * the key set describes the key. It then feeds a table of tampered or foreign tokens to Verify and
 * expects each to fail with a specific message.
 */
#include "sandbox/tls/jwt.h"

#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include "cli-common/text/base64.h"
#include "sandbox/tls/crypto.h"

namespace tavrik::sandbox::tls {
namespace {

std::shared_ptr<EVP_PKEY> rsaKey() {
    return std::shared_ptr<EVP_PKEY>(EVP_RSA_gen(2048), EVP_PKEY_free);
}

const TokenSigner& signer() {
    // The signer is created on first use and shared by both tests, so the 2048-bit key is
    // generated only once.
    static const TokenSigner* s = new TokenSigner(rsaKey());
    return *s;
}

constexpr std::int64_t kNow = 1'800'000'000;

TEST(TokenSigner, VerifiesItsOwnTokensAndPublishesTheKey) {
    auto claims = signer().Verify(signer().Sign({{"exp", kNow + 60}, {"sub", "u"}}), kNow);
    ASSERT_TRUE(claims) << claims.error().message();
    EXPECT_EQ((*claims)["sub"], "u");

    auto keys = signer().KeySet()["keys"];
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0]["kid"], signer().kid());
    EXPECT_EQ(keys[0]["alg"], "RS256");
    EXPECT_EQ(keys[0]["e"], "AQAB");
    // A 2048-bit modulus is 256 bytes.
    EXPECT_EQ(text::DecodeBase64URL(keys[0]["n"].get<std::string>())->size(), 256u);
}

TEST(TokenSigner, RefusesTokensItMustNotAccept) {
    const std::string good = signer().Sign({{"exp", kNow + 60}});
    const auto dot = good.find('.');
    const std::string header = good.substr(0, dot);
    // rest starts at the first dot: ".payload.signature".
    const std::string rest = good.substr(dot);
    TokenSigner other(rsaKey());
    struct Case {
        const char* label;
        std::string token;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"expired", signer().Sign({{"exp", kNow}}), "token has expired"},
        {"no expiry", signer().Sign({{"sub", "u"}}), "token has no expiry"},
        {"other key", other.Sign({{"exp", kNow + 60}}), "token was signed with an unknown key"},
        {"payload changed",
         header + "." + text::EncodeBase64URL(R"({"exp":9999999999})") +
             rest.substr(rest.find('.', 1)),
         "token signature is invalid"},
        {"alg none",
         text::EncodeBase64URL(R"({"alg":"none","kid":")" + signer().kid() + R"("})") + rest,
         "token algorithm is not RS256"},
        {"alg not a string",
         text::EncodeBase64URL(R"({"alg":["RS256"],"kid":")" + signer().kid() + R"("})") + rest,
         "token algorithm is not RS256"},
        {"kid not a string", text::EncodeBase64URL(R"({"alg":"RS256","kid":7})") + rest,
         "token was signed with an unknown key"},
        {"two parts", header + ".abc", "not a JSON Web Token"},
        {"not base64url", header + ".a+b.c", "not a JSON Web Token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto r = signer().Verify(c.token, kNow);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.why);
    }
}

}  // namespace
}  // namespace tavrik::sandbox::tls
