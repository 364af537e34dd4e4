#pragma once
// Case mapping for protocol words, setting names and command names: ASCII
// only, whatever the locale.

#include <string>

namespace tavrik::text {

inline char ToLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ToLower(std::string s) {
    for (char& c : s) c = ToLower(c);
    return s;
}

}  // namespace tavrik::text
