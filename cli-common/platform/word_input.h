#pragma once
// One word typed at a prompt, read a character at a time so that nothing
// after the answer's line is taken from the input: a later prompt, or
// another program, reads the rest.  Each system's terminal brings the bytes.

#include <functional>
#include <string>

#include "cli-common/utils/error.h"

namespace tavrik::platform {

// The next byte of standard input, or -1 at its end; on a failure, -1 with
// `failure` set.
using ByteSource = std::function<int(Error& failure)>;

// One word, and nothing but blanks after it on its line.  On a failure the
// part read so far is left in `readSoFar` when it is given.
Result<std::string> ScanWord(const ByteSource& nextByte, std::string* readSoFar);

}  // namespace tavrik::platform
