#pragma once
// Content-type sniffing: the "rules for identifying an unknown MIME type" of
// the WHATWG MIME Sniffing standard, as HTTP servers apply them to a body
// whose type nobody declared.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "cli-common/utils/error.h"

namespace tavrik::platform {

// How many leading bytes the rules ever look at.
inline constexpr std::size_t kSniffLen = 512;

// The MIME type of `data` judged from its first kSniffLen bytes; always a
// valid type, "application/octet-stream" when no rule matches.
std::string DetectContentType(std::string_view data);

// The type of an open file's first kSniffLen bytes, read at offset 0 without
// moving the file's read position.  A file shorter than that is judged
// together with the zero bytes that fill the rest of the buffer, so short text
// files come out as "application/octet-stream".  An empty file is an error.
Result<std::string> GetFileContentType(std::FILE* source);

}  // namespace tavrik::platform
