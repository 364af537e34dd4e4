#pragma once
// Character classes and case mapping for protocol words, host names,
// setting names and command names: ASCII only, whatever the locale.

#include <string>

namespace tavrik::text {

inline bool IsAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

inline char ToLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ToLower(std::string s) {
    for (char& c : s) c = ToLower(c);
    return s;
}

}  // namespace tavrik::text
