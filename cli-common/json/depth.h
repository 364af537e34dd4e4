#pragma once
// A guard for JSON handed to a library parser.

#include <string_view>

#include "cli-common/utils/error.h"

namespace tavrik::json {

// Refuses a text whose brackets, outside strings, nest deeper than
// kMaxDepth, as "invalid character '[' exceeded max depth" (the opening
// bracket that crosses the limit).  Library parsers and the copies of
// their documents recurse once per level; run this on outside input first.
// It checks nesting only: the parser that follows reports bad syntax.
Error CheckDepth(std::string_view text);

}  // namespace tavrik::json
