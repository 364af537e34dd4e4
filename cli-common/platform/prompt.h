#pragma once
// An answer typed at a prompt, read a byte at a time so that nothing after
// the answer's line is taken from the input: a later prompt, or another
// program, reads the rest.  Each system's terminal brings the bytes (and
// turns echo off for a hidden answer); what makes an answer is read here.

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

// A line typed with echo off (a password): all of it up to the line break,
// carriage returns left out.  The end of input ends the line too, unless
// nothing came before it.  On a failure the part read so far is left in
// `readSoFar` when it is given.
Result<std::string> ScanHiddenLine(const ByteSource& nextByte, std::string* readSoFar);

// A prompt's answer that could not be read at all (echo could not be turned
// off, say): "reading input: <cause>", and nothing read so far.
Error AnswerFailure(const Error& cause, std::string* readSoFar);

}  // namespace tavrik::platform
