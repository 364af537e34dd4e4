// The cryptography over libcrypto: bound from the system's shared library as
// the program binds it, and what a library that cannot be bound does.

#include "cli-common/platform/crypto.h"

#include <gtest/gtest.h>

#include "cli-common/platform/crypto_library.h"
#include "cli-common/text/base64.h"
#include "tests/support/fake_crypto.h"
#include "tests/support/rs256.h"

namespace tavrik::platform {
namespace {

using testing::RS256Key;

// Lowercase hex, high nibble first: byte 0xab becomes "ab".
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string unbase64(const std::string& text) {
    // value() assumes the test text decodes.
    return text::DecodeBase64URL(text).value();
}

class SystemCrypto : public ::testing::Test {
protected:
    // Binds the system library once for the whole suite, as the program does, and fails the suite
    // when it cannot be loaded.
    static void SetUpTestSuite() {
        auto bound = BindCryptoLibrary("libcrypto.so.3");
        ASSERT_TRUE(bound) << bound.error().message();
        api = std::move(*bound);
    }
    // Shared by every test in the suite; each test's crypto gets a binder that only returns it, so
    // no test binds again.
    static std::unique_ptr<const CryptoApi> api;
    std::shared_ptr<Crypto> crypto =
        NewLibraryCrypto([]() -> Result<const CryptoApi*> { return api.get(); });
};
std::unique_ptr<const CryptoApi> SystemCrypto::api;

TEST_F(SystemCrypto, Sha256AndRandomBytes) {
    auto empty = crypto->Sha256("");
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_EQ(hex(*empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(crypto->Sha256("abc").value()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    unsigned char a[64] = {}, b[64] = {};
    ASSERT_FALSE(crypto->RandomBytes(a, sizeof a));
    ASSERT_FALSE(crypto->RandomBytes(b, sizeof b));
    // Two 64-byte draws are expected to differ.
    EXPECT_NE(std::string(a, a + sizeof a), std::string(b, b + sizeof b));
    // A zero-length request succeeds even with a null buffer, since the chunk loop never runs.
    EXPECT_FALSE(crypto->RandomBytes(nullptr, 0));
}

// Each of the six schemes must accept its own signature and reject a changed message, a flipped
// bit, a signature one byte short, another key's signature and the other padding.
TEST_F(SystemCrypto, RsaSignaturesOfEveryScheme) {
    static const RS256Key other("other");
    const RS256Key& signer = RS256Key::Default();
    auto key = crypto->RsaKey(signer.Modulus(), signer.Exponent());
    ASSERT_TRUE(key) << key.error().message();
    const std::string message = "header.payload";
    struct Scheme {
        std::string alg;
        HashAlgorithm hash;
        RsaPadding padding;
    };
    const Scheme schemes[] = {
        {"RS256", HashAlgorithm::Sha256, RsaPadding::Pkcs1v15},
        {"RS384", HashAlgorithm::Sha384, RsaPadding::Pkcs1v15},
        {"RS512", HashAlgorithm::Sha512, RsaPadding::Pkcs1v15},
        {"PS256", HashAlgorithm::Sha256, RsaPadding::Pss},
        {"PS384", HashAlgorithm::Sha384, RsaPadding::Pss},
        {"PS512", HashAlgorithm::Sha512, RsaPadding::Pss},
    };
    for (const auto& s : schemes) {
        SCOPED_TRACE(s.alg);
        const std::string sig = signer.RawSignature(s.alg, message);
        auto verify = [&](std::string_view msg, std::string_view signature,
                          RsaPadding padding) -> bool {
            auto ok = crypto->VerifyRsa(**key, s.hash, padding, msg, signature);
            // An error counts as not verified, so these checks do not tell a failed check from a
            // mismatch.
            return ok.ok() && *ok;
        };
        EXPECT_TRUE(verify(message, sig, s.padding));
        EXPECT_FALSE(verify(message + "x", sig, s.padding));
        std::string flipped = sig;
        flipped[10] ^= 1;
        EXPECT_FALSE(verify(message, flipped, s.padding));
        // One byte short is refused by VerifyRsa's length check before the library is reached.
        EXPECT_FALSE(verify(message, sig.substr(1), s.padding));
        EXPECT_FALSE(verify(message, other.RawSignature(s.alg, message), s.padding));
        const RsaPadding otherPadding =
            s.padding == RsaPadding::Pss ? RsaPadding::Pkcs1v15 : RsaPadding::Pss;
        EXPECT_FALSE(verify(message, sig, otherPadding));
    }
}

TEST_F(SystemCrypto, PointsOnTheCurve) {
    // RFC 7517 appendix A.1.
    const std::string x = unbase64("MKBCTNIcKUSDii11ySs3526iDZ8AiTo7Tu6KPAqv7D4");
    const std::string y = unbase64("4Etl6SRW2YiLUrN5vfvVHuhp7x8PxltmWWlbbM4IFyM");
    // Covers a point on P-256, the same point with y's last byte replaced, the same bytes
    // zero-padded at the end to P-384's 48-byte length so the size check passes and the library
    // decides, and 31-byte coordinates stopped by the size check.
    struct Case {
        std::string name;
        Curve curve;
        std::string x, y;
        bool on;
    } cases[] = {
        {"P-256 point", Curve::P256, x, y, true},
        {"y changed", Curve::P256, x, y.substr(0, 31) + "\x01", false},
        {"another curve", Curve::P384, x + std::string(16, '\0'), y + std::string(16, '\0'), false},
        {"short coordinates", Curve::P256, x.substr(1), y.substr(1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto on = crypto->IsPointOnCurve(c.curve, c.x, c.y);
        // Every case expects an answer, not an error: a rejected point is a false value.
        ASSERT_TRUE(on) << on.error().message();
        EXPECT_EQ(*on, c.on);
    }
}

TEST(CryptoLibrary, ALibraryThatCannotBeBoundFailsEveryCallAlike) {
    auto missing = BindCryptoLibrary("libtavrik-no-such-crypto.so.0");
    // A name that cannot be opened fails binding, and the message begins with the library's name.
    ASSERT_FALSE(missing);
    EXPECT_TRUE(
        missing.error().message().starts_with("cannot load libtavrik-no-such-crypto.so.0: "))
        << missing.error().message();
    // A library without the functions is refused whole.
    auto libc = BindCryptoLibrary("libc.so.6");
    ASSERT_FALSE(libc);
    EXPECT_EQ(libc.error().message(), "cannot load libc.so.6: missing EVP_Digest");

    // Counts binder calls; it stays at 1 across four methods because bound() keeps the first
    // failure.
    int asked = 0;
    auto crypto = NewLibraryCrypto([&]() -> Result<const CryptoApi*> {
        ++asked;
        return missing.error();
    });
    const std::string why = missing.error().message();
    unsigned char buf[4];
    // Each method passes the binder's error through unchanged.
    EXPECT_EQ(crypto->Sha256("x").error().message(), why);
    EXPECT_EQ(crypto->RandomBytes(buf, sizeof buf).message(), why);
    EXPECT_EQ(crypto->RsaKey("\x01", "\x03").error().message(), why);
    EXPECT_EQ(crypto->IsPointOnCurve(Curve::P256, "", "").error().message(), why);
    EXPECT_EQ(asked, 1);
}

TEST(CryptoLibrary, KeysOfAnotherImplementationAreRefused) {
    // The in-process Crypto must refuse a key type it did not build rather than verify with it.
    auto inProcess = testing::NewInProcessCrypto();
    class ForeignKey : public RsaPublicKey {};
    auto ok =
        inProcess->VerifyRsa(ForeignKey(), HashAlgorithm::Sha256, RsaPadding::Pkcs1v15, "m", "s");
    EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace tavrik::platform
