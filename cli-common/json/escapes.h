#pragma once
// Telling escapes apart 64 bytes at a time, from the backslashes alone.

#include <cstdint>

namespace tavrik::json {

// The bytes that a backslash escapes, given the backslashes of a block of
// 64 bytes (bit i for byte i): in a run of backslashes every other one
// escapes the byte after it, counting from the run's start.  `carry` says
// whether the block's first byte is escaped by the block before, and
// becomes whether the next block's is.
inline std::uint64_t EscapedBytes(std::uint64_t backslash, bool& carry) {
    constexpr std::uint64_t kEven = 0x5555555555555555ULL;
    const std::uint64_t escapedIn = carry ? 1 : 0;
    backslash &= ~escapedIn;
    const std::uint64_t follows = (backslash << 1) | escapedIn;
    // Adding the runs that start on odd bits to all runs clears those runs,
    // leaving the runs that start on even bits in place.
    const std::uint64_t oddStarts = backslash & ~kEven & ~follows;
    std::uint64_t evenRuns;
    carry = __builtin_add_overflow(oddStarts, backslash, &evenRuns);
    return (kEven ^ (evenRuns << 1)) & follows;
}

}  // namespace tavrik::json
