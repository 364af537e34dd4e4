/*
 * Counts bracket nesting in one pass, skipping string contents, and refuses the first opening
 * bracket that takes the depth past kMaxDepth; closers only lower the count, and malformed text is
 * let through.
 */
#include "cli-common/json/depth.h"

#include "cli-common/json/lexer.h"

namespace tavrik::json {

Error CheckDepth(std::string_view text) {
    size_t depth = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p != end) {
        switch (*p) {
            case '"':
                // Skip the string: its closing quote is the first one not
                // escaped by a backslash.
                for (++p; p != end && *p != '"'; ++p)
                    if (*p == '\\' && p + 1 != end) ++p;
                // An unterminated string hides any brackets after it, so the text is accepted and
                // left to the parser.
                if (p == end) return {};
                break;
            case '[':
            case '{':
                if (++depth > kMaxDepth) return Error(invalidCharacter(*p, "exceeded max depth"));
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
        ++p;
    }
    return {};
}

}  // namespace tavrik::json
