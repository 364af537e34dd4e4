#pragma once
// The token readers that both the reading of log lines and the writing of
// their values' text forms are built on: numbers as doubles (a number
// beyond a double spoils its line), the lexer run with a handler that can
// ask for the depth, and the ends of the scalars and plain names inside a
// line found without the lexer.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli-common/json/grammar.h"
#include "cli-common/json/lexer.h"
#include "cli-common/json/scan.h"
#include "cli-common/json/string.h"
#include "cli-common/utils/error.h"

namespace tavrik::logtext::rawjson {

// A number the lexer accepted, as a double.  Tiny values round to zero or a
// subnormal, as a parser of doubles does; only values beyond the largest
// double fail.
inline Error parseNumber(std::string_view lit, double& out) {
    auto [ptr, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), out);
    if (ec == std::errc::result_out_of_range) {
        std::string copy(lit);
        out = std::strtod(copy.c_str(), nullptr);
        if (std::isinf(out))
            return Error("cannot decode number " + copy + " into a 64-bit floating-point value");
    } else if (ec != std::errc() || ptr != lit.data() + lit.size()) {
        return Error("cannot decode number " + std::string(lit));
    }
    return {};
}

inline bool isNumber(const char* token) {
    return json::grammar::startsNumber(static_cast<unsigned char>(*token));
}

// A number without an exponent shorter than this fits a double.
constexpr std::ptrdiff_t kLongestPlainFit = 300;

// Whether a number token reads as a double; most are too short to overflow.
inline bool fitsDouble(const char* begin, const char* end) {
    const std::string_view lit(begin, static_cast<size_t>(end - begin));
    if (lit.size() < static_cast<size_t>(kLongestPlainFit) &&
        std::none_of(lit.begin(), lit.end(), json::grammar::isExponentMark))
        return true;
    double d;
    return !parseNumber(lit, d);
}

// Runs the lexer over `text` with `handler`, which is told the lexer so
// that it can ask for the depth; returns the reader's message or "".
template <class Handler>
std::string lex(std::string_view text, Handler& handler) {
    json::Lexer<Handler> lexer(text, handler);
    handler.lexer = &lexer;
    if (lexer.run()) return {};
    return lexer.message();
}

// The end of the string, number or literal at p, inside a line's object or
// one of its values; null when the lexer should read the line.
inline const char* nestedScalarEnd(const char* p, const char* end) {
    switch (*p) {
        case '"':
            return json::scan::stringEnd(p, end);
        case 't':
        case 'f':
        case 'n':
            return json::scan::literalEnd(p, end);
        default: {
            if (!isNumber(p)) return nullptr;
            // Most numbers have no exponent, and one without fits unless it
            // is hundreds of digits long: only the others are looked at again.
            bool exponent = false;
            const char* stop = json::scan::numberEnd(p, end, &exponent);
            if (stop == nullptr) return nullptr;
            if (!exponent && stop - p < kLongestPlainFit) return stop;
            return fitsDouble(p, stop) ? stop : nullptr;
        }
    }
}

// The end of the name at p when it needs no decoding, or null.
[[gnu::always_inline]] inline const char* plainNameEnd(const char* p, const char* end) {
    if (const char* stop = json::scan::shortPlainStringEnd(p, end)) return stop;
    const char* stop = json::scan::stringEnd(p, end);
    if (stop == nullptr || !json::IsPlain({p + 1, static_cast<size_t>(stop - p) - 2}))
        return nullptr;
    return stop;
}

}  // namespace tavrik::logtext::rawjson
