/*
 * Reads signed 64-bit integers and booleans in the literal forms that flag values use. ParseInt
 * strips the sign, picks a base from the prefix, and accumulates digits unsigned with an overflow
 * check at each digit. Only then does it check underscore placement on the whole input, and last
 * the signed range.
 */
#include "cli-common/text/number.h"

#include <string_view>

#include "cli-common/text/quote.h"

namespace tavrik::text {
namespace {

Error numError(const char* fn, const std::string& s, const char* what) {
    return Error(std::string("strconv.") + fn + ": parsing " + Quote(s) + ": " + what);
}

char lower(char c) {
    // Setting bit 0x20 lowers ASCII letters; other bytes may change too, but none of them lands in
    // 'a'..'z', so the letter tests stay exact.
    return static_cast<char>(c | 0x20);
}

// Underscores must separate digits (a base prefix counts as a digit).
bool underscoreOK(std::string_view s) {
    // saw holds the class of the previous character: '^' at the start, '0' for a digit or base
    // prefix, '_' for an underscore, '!' for anything else.
    char saw = '^';
    std::size_t i = 0;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    bool hex = false;
    if (s.size() >= 2 && s[0] == '0' &&
        (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
        i = 2;
        saw = '0';
        hex = lower(s[1]) == 'x';
    }
    for (; i < s.size(); ++i) {
        char c = s[i];
        if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
            saw = '0';
            continue;
        }
        if (c == '_') {
            // An underscore needs a digit or prefix before it and a digit after it: "_1", "1__2"
            // and "1_" fail, "0x_1f" passes.
            if (saw != '0') return false;
            saw = '_';
            continue;
        }
        if (saw == '_') return false;
        saw = '!';
    }
    return saw != '_';
}

}  // namespace

Result<std::int64_t> ParseInt(const std::string& s0) {
    constexpr const char* fn = "ParseInt";
    std::string_view s = s0;
    if (s.empty()) return numError(fn, s0, "invalid syntax");
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return numError(fn, s0, "invalid syntax");

    unsigned base = 10;
    // A prefix letter needs a digit after it (size >= 3); "0x" alone falls to octal and fails on
    // 'x', and "0" is octal zero.
    if (s[0] == '0') {
        if (s.size() >= 3 && lower(s[1]) == 'b') {
            base = 2, s.remove_prefix(2);
        } else if (s.size() >= 3 && lower(s[1]) == 'o') {
            base = 8, s.remove_prefix(2);
        } else if (s.size() >= 3 && lower(s[1]) == 'x') {
            base = 16, s.remove_prefix(2);
        } else {
            base = 8, s.remove_prefix(1);
        }
    }

    // Accumulate as unsigned; an overflow is reported as soon as it happens,
    // before later characters are looked at.
    const std::uint64_t maxVal = ~std::uint64_t{0};
    // Once n reaches cutoff, n*base would exceed 2^64-1; for base 10 cutoff is
    // 1844674407370955162, so overflow is caught before the multiply.
    const std::uint64_t cutoff = maxVal / base + 1;
    std::uint64_t n = 0;
    bool underscores = false;
    for (char c : s) {
        unsigned d;
        if (c == '_') {
            underscores = true;
            continue;
        } else if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (lower(c) >= 'a' && lower(c) <= 'z') {
            d = static_cast<unsigned>(lower(c) - 'a') + 10;
        } else {
            return numError(fn, s0, "invalid syntax");
        }
        // Letters count as digits 10 to 35 and are refused here when the base is too small, so
        // "12a" is invalid syntax, not out of range.
        if (d >= base) return numError(fn, s0, "invalid syntax");
        if (n >= cutoff) return numError(fn, s0, "value out of range");
        n *= base;
        std::uint64_t n1 = n + d;
        if (n1 < n) return numError(fn, s0, "value out of range");
        n = n1;
    }
    if (underscores && !underscoreOK(s0)) return numError(fn, s0, "invalid syntax");

    // The magnitude may reach 2^63 only when negative; 0 - n then wraps to the bit pattern of
    // INT64_MIN.
    constexpr std::uint64_t limit = std::uint64_t{1} << 63;
    if (!neg && n >= limit) return numError(fn, s0, "value out of range");
    if (neg && n > limit) return numError(fn, s0, "value out of range");
    if (neg) return static_cast<std::int64_t>(0 - n);
    return static_cast<std::int64_t>(n);
}

Result<bool> ParseBool(const std::string& s) {
    // Matching is exact and case-sensitive, so "tRUE" and " true" fail.
    if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
    if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False")
        return false;
    return numError("ParseBool", s, "invalid syntax");
}

}  // namespace tavrik::text
