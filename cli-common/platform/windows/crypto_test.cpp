/*
 * Tests the Windows crypto object from NewSystemCrypto against fixed values: a SHA-256 digest, two
 * random draws, RSA verification over a table of signatures, RSA key construction from raw modulus
 * and exponent bytes, and curve membership of known points. The hex and unhex helpers convert
 * between the byte strings the crypto calls take and readable lowercase hex. Each test builds its
 * own crypto object. The RSA table test builds one key and reuses it for every case in order, so a
 * case that left the key unusable would make the later cases fail.
 */
#include "cli-common/platform/crypto.h"

#include <gtest/gtest.h>

namespace tavrik::platform {
namespace {

// Turns pairs of hex digits into bytes, high digit first: "010001" gives the three bytes 01 00 01.
// An odd trailing digit is dropped, and a pair that is not hex makes std::stoi throw.
std::string unhex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// Lowercase hex of each byte, high nibble first, so the byte 0xab becomes "ab" and a digest can be
// compared directly with published text.
std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// A fixed 1024-bit key (e = 65537) and signatures of "header.payload" made
// with its private half.
constexpr const char* kModulus =
    "b5d23cc3cab9a564226c4eeb8313be429c80560a7344f87e191ccc950d235568d23dbd1cd22f8c9c911a43f97e"
    "094670af6eaedbbb96b3856b0136e8533574a8ccbebec1886c0f1b6cd2a9272d04cdd9051be2dd01d0e6fe77a9"
    "dcfbd5dedcc225c256066b82cf707db12beacd5e8f681ea42fe78b353ae6c8643689d42e7b03";
constexpr const char* kRs256 =
    "69afd0866eb6a40b6d810ad970046cfbab77412a6628091a8e95d6cae93a3205ccbf2cb12873c849cdfbe5fb9f"
    "3222e574ef6330a855d67a2f396d4db8d5941ba1f3653cb47da84bf75ffc64fac872e420bbc54418bc8adbfedb"
    "789e56a3021f1159196b786b3335b6541e7d6c74176375d86984005aa5f07b2581c86415da5c";
constexpr const char* kPs256 =  // salt as long as the hash
    "832a8112e6c1fbb30b123c9c4b72ec094c2a3af874778a967b922b33d3a978a8f454cea3d026c142bdf5f7489d"
    "827c968f865f5bf0661d87a849c35dd56b77e5fdba70789d143e2ce558854434756c1cff8409048ad2d8172348"
    "6adb6dc334d71f76a8f1aaeca6ecf461d67c62c3587621c2f5a68d6a0d86e56c7c08df13cc18";
constexpr const char* kPs256Salt20 =
    "af420fde70fdd2e2430b4bdb8b9dd75e65a638b1f69874db5e584e46bd017fe54d094327183f8bc3d7848f82d8"
    "360e7e3bbb64203d0d238f30c046f0aa95372c75fc1e55cefd7b9fcbd8520ccbd8230f1bbb4605906b2d032558"
    "1520d041d50142e39c8a74bd14160735c4fc4990be7239178d1056c017d2bfae01b2d4543c97";
constexpr const char* kPs512Salt0 =
    "13f410f845030a65687a2a5b4f42bffe52190cf3e0980f7f57ed849e36bb3aba27d817d12aad5cc0b3a796d274"
    "4e2c7f1bd1aa749f5f4d0816de1adffb7cd9eaaa7803c168853fedf48f113f5e385f1282943a2cca41e272488c"
    "8026ff2d1ad075d12b1147b1e08d9b12d21315f87e28cfeaf68ca9d93e955c3022093d3da8fb";

TEST(WindowsCryptoTest, Sha256MatchesTheStandardVector) {
    auto digest = NewSystemCrypto()->Sha256("abc");
    // The digest is a result type; on failure its message is printed and the test stops before the
    // dereference below.
    ASSERT_TRUE(digest) << digest.error().message();
    EXPECT_EQ(hex(*digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(WindowsCryptoTest, RandomBytesFillTheBuffer) {
    auto crypto = NewSystemCrypto();
    // Both buffers start zeroed, so if RandomBytes reported success without writing anything the
    // two would still be equal and the last check would fail.
    unsigned char a[32] = {}, b[32] = {};
    // RandomBytes returns an error that converts to false on success.
    ASSERT_FALSE(crypto->RandomBytes(a, sizeof a));
    ASSERT_FALSE(crypto->RandomBytes(b, sizeof b));
    EXPECT_NE(std::string(a, a + 32), std::string(b, b + 32));
}

TEST(WindowsCryptoTest, VerifiesRsaSignatures) {
    struct Case {
        const char* name;
        HashAlgorithm hash;
        RsaPadding padding;
        const char* signature;
        std::string message;
        bool valid;
    };
    const std::string msg = "header.payload";
    // Each invalid case changes one thing against a valid one: the message, the hash or the
    // padding. The PSS cases with a salt as long as the hash, a 20-byte salt and no salt show that
    // the verifier must accept any salt length rather than assume one.
    const Case cases[] = {
        {"RS256", HashAlgorithm::Sha256, RsaPadding::Pkcs1v15, kRs256, msg, true},
        {"RS256 other message", HashAlgorithm::Sha256, RsaPadding::Pkcs1v15, kRs256, msg + "x",
         false},
        {"RS256 read as RS384", HashAlgorithm::Sha384, RsaPadding::Pkcs1v15, kRs256, msg, false},
        {"PS256", HashAlgorithm::Sha256, RsaPadding::Pss, kPs256, msg, true},
        {"PS256 other message", HashAlgorithm::Sha256, RsaPadding::Pss, kPs256, msg + "x", false},
        {"PS256 with a 20-byte salt", HashAlgorithm::Sha256, RsaPadding::Pss, kPs256Salt20, msg,
         true},
        {"PS512 without salt", HashAlgorithm::Sha512, RsaPadding::Pss, kPs512Salt0, msg, true},
        {"PS256 read as PKCS#1", HashAlgorithm::Sha256, RsaPadding::Pkcs1v15, kPs256, msg, false},
        {"RS256 read as PSS", HashAlgorithm::Sha256, RsaPadding::Pss, kRs256, msg, false},
        // One key may check both paddings in any order (a key set's key
        // serves RS256 and PS256 tokens alike).
        {"RS256 after PSS checks", HashAlgorithm::Sha256, RsaPadding::Pkcs1v15, kRs256, msg, true},
    };
    auto crypto = NewSystemCrypto();
    // The exponent 65537 is passed as its three big-endian bytes.
    auto key = crypto->RsaKey(unhex(kModulus), unhex("010001"));
    ASSERT_TRUE(key) << key.error().message();
    for (const auto& c : cases) {
        auto ok = crypto->VerifyRsa(**key, c.hash, c.padding, c.message, unhex(c.signature));
        // A signature that does not match must come back as a successful call holding false; an
        // error here means the call itself failed, which no case expects.
        ASSERT_TRUE(ok) << c.name << ": " << ok.error().message();
        EXPECT_EQ(*ok, c.valid) << c.name;
    }
}

TEST(WindowsCryptoTest, RsaKeyNeedsModulusAndExponent) {
    auto crypto = NewSystemCrypto();
    EXPECT_TRUE(crypto->RsaKey(std::string(3, '\0'), unhex("010001")).error().Is(ErrUnusableKey));
    EXPECT_TRUE(crypto->RsaKey(unhex(kModulus), "").error().Is(ErrUnusableKey));
    // Leading zeros, as some encoders write them, change nothing.
    auto key = crypto->RsaKey(std::string(1, '\0') + unhex(kModulus), unhex("00010001"));
    ASSERT_TRUE(key) << key.error().message();
    // Verifying with the key built from padded bytes shows it is the same key: kRs256 still checks
    // against it.
    auto ok = crypto->VerifyRsa(**key, HashAlgorithm::Sha256, RsaPadding::Pkcs1v15,
                                "header.payload", unhex(kRs256));
    ASSERT_TRUE(ok);
    EXPECT_TRUE(*ok);
}

TEST(WindowsCryptoTest, ChecksPointsAgainstTheCurve) {
    struct Case {
        Curve curve;
        std::string x, y;
    };
    // The generators of the three curves.
    const Case generators[] = {
        {Curve::P256, "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296",
         "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5"},
        {Curve::P384,
         "aa87ca22be8b05378eb1c71ef320ad746e1d3b628ba79b9859f741e082542a385502f25dbf55296c3a545e"
         "3872760ab7",
         "3617de4a96262c6f5d9e98bf9292dc29f8f41dbd289a147ce9da3113b5f0b8c00a60b1ce1d7e819d7a431d"
         "7c90ea0e5f"},
        {Curve::P521,
         "00c6858e06b70404e9cd9e3ecb662395b4429c648139053fb521f828af606b4d3dbaa14b5e77efe75928fe"
         "1dc127a2ffa8de3348b3c1856a429bf97e7e31c2e5bd66",
         "011839296a789a3bc0045c8a5fb42c7d1bd998f54449579b446817afbd17273e662c97ee72995ef42640c5"
         "50b9013fad0761353c7086a272c24088be94769fd16650"},
    };
    auto crypto = NewSystemCrypto();
    for (const auto& g : generators) {
        const std::string x = unhex(g.x), y = unhex(g.y);
        auto on = crypto->IsPointOnCurve(g.curve, x, y);
        ASSERT_TRUE(on);
        EXPECT_TRUE(*on) << g.x;
        std::string moved = y;
        // Flipping the lowest bit of y's last, least significant byte keeps the size right while
        // giving a point the test expects off the curve.
        moved.back() ^= 1;
        EXPECT_FALSE(*crypto->IsPointOnCurve(g.curve, x, moved)) << g.x;
        // Dropping x's first byte leaves it one byte short, so the check must refuse it on size
        // alone. For P521 that byte is 00, so the number is unchanged and only the length rejects
        // it.
        EXPECT_FALSE(*crypto->IsPointOnCurve(g.curve, x.substr(1), y)) << g.x;
    }
    // A coordinate must be below the prime, not merely congruent.
    const std::string p256 =
        unhex("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
    // The value is the P-256 field prime itself, the same string curve.cpp uses as that curve's
    // prime.
    EXPECT_FALSE(*crypto->IsPointOnCurve(Curve::P256, p256, p256));
}

}  // namespace
}  // namespace tavrik::platform
