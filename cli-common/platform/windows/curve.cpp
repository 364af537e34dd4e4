/*
 * Decides whether an affine point satisfies y^2 = x^3 - 3x + b over the prime field of P-256,
 * P-384 or P-521, using a fixed-width integer of 18 32-bit limbs. IsOnCurve looks up the curve's
 * byte size, prime and b, rejects coordinates of the wrong length or not below the prime, then
 * evaluates both sides with addMod and mulMod and compares them. Every operand given to addMod and
 * mulMod is kept below the prime, which is what lets one conditional subtraction reduce each sum.
 */
#include "cli-common/platform/windows/curve.h"

#include <array>
#include <cstdint>

namespace tavrik::platform::windows {

namespace {

// Room for numbers below twice the largest prime (522 bits).
constexpr std::size_t kLimbs = 18;
using Number = std::array<std::uint32_t, kLimbs>;  // least significant limb first

// Reads big-endian bytes: byte i lands at bit 8*(size-1-i), so for five bytes the last goes to bit
// 0 of limb 0 and the first to bit 32, limb 1. Input must be at most 72 bytes to stay inside the
// limbs; IsOnCurve passes at most 66.
Number fromBytes(std::string_view bytes) {
    Number n{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::size_t bit = 8 * (bytes.size() - 1 - i);
        n[bit / 32] |= std::uint32_t(static_cast<unsigned char>(bytes[i])) << (bit % 32);
    }
    return n;
}

// Only lowercase digits are handled, as in the curve table below.
Number fromHex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        bytes.push_back(static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
    }
    return fromBytes(bytes);
}

// Compares from the most significant limb down; equal numbers give false, so !less(a, b) means a
// >= b.
bool less(const Number& a, const Number& b) {
    for (std::size_t i = kLimbs; i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i];
    return false;
}

void subtract(Number& a, const Number& b) {
    std::uint64_t borrow = 0;
    for (std::size_t i = 0; i < kLimbs; ++i) {
        // The wrapped 64-bit difference has bit 32 set exactly when the limb went below zero: 0 -
        // 1 leaves 0xffffffff with a borrow of 1. Callers keep a >= b, so no borrow is left at the
        // end.
        const std::uint64_t d = std::uint64_t(a[i]) - b[i] - borrow;
        a[i] = static_cast<std::uint32_t>(d);
        borrow = (d >> 32) & 1;
    }
}

// (a + b) mod p, both below p.
Number addMod(const Number& a, const Number& b, const Number& p) {
    Number s{};
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < kLimbs; ++i) {
        carry += std::uint64_t(a[i]) + b[i];
        s[i] = static_cast<std::uint32_t>(carry);
        carry >>= 32;
    }
    // With a and b below p the sum is below 2p, which fits the limbs, and one subtraction of p
    // brings it below p.
    if (!less(s, p)) subtract(s, p);
    return s;
}

// (a * b) mod p by doubling and adding over a's bits: slow, but the check
// is made once per key.
Number mulMod(const Number& a, const Number& b, const Number& p) {
    Number r{};
    // Horner's scheme from the top bit: each step doubles r and adds b when a's bit is set, so for
    // a = 5 (binary 101) r goes b, 2b, 5b. b must be below p for addMod's rule to hold.
    for (std::size_t bit = 32 * kLimbs; bit-- > 0;) {
        r = addMod(r, r, p);
        if ((a[bit / 32] >> (bit % 32)) & 1) r = addMod(r, b, p);
    }
    return r;
}

struct CurveParams {
    std::size_t size;
    const char* p;
    const char* b;
};

CurveParams params(Curve curve) {
    switch (curve) {
        case Curve::P256:
            return {32, "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff",
                    "5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b"};
        case Curve::P384:
            return {48,
                    "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000"
                    "000000000000ffffffff",
                    "b3312fa7e23ee7e4988e056be3f82d19181d9c6efe8141120314088f5013875ac656398d8a2e"
                    "d19d2a85c8edd3ec2aef"};
        // 521 bits round up to 66 bytes.
        case Curve::P521:
            return {66,
                    "01ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
                    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
                    "0051953eb9618e1c9a1f929a21a0b68540eea2da725b99b315f3b8b489918ef109e156193951"
                    "ec7e937b1652c0bd3bb1bf073573df883d2c34f1ef451fd46b503f00"};
    }
    return {0, "", ""};
}

}  // namespace

bool IsOnCurve(Curve curve, std::string_view x, std::string_view y) {
    const CurveParams c = params(curve);
    // Checking the sizes first also keeps fromBytes inside its limbs.
    if (x.size() != c.size || y.size() != c.size) return false;
    const Number p = fromHex(c.p), b = fromHex(c.b);
    const Number nx = fromBytes(x), ny = fromBytes(y);
    if (!less(nx, p) || !less(ny, p)) return false;
    // y^2 = x^3 - 3x + b, with -3x as (p - 3) * x.
    Number three{};
    three[0] = 3;
    // -3 mod p is p - 3, so every operand stays nonnegative and below p.
    Number minusThree = p;
    subtract(minusThree, three);
    const Number lhs = mulMod(ny, ny, p);
    Number rhs = mulMod(mulMod(nx, nx, p), nx, p);
    rhs = addMod(rhs, mulMod(minusThree, nx, p), p);
    rhs = addMod(rhs, b, p);
    // Both sides are fully reduced below p, so equal limbs mean equal values mod p.
    return lhs == rhs;
}

}  // namespace tavrik::platform::windows
