#pragma once
// The user's terminal: the output streams and the prompts read from its input.

#include <iosfwd>
#include <memory>
#include <string>

#include "cli-common/utils/error.h"

namespace tavrik::platform {

class Terminal {
public:
    virtual ~Terminal() = default;
    virtual std::ostream& Out() = 0;
    virtual std::ostream& Err() = 0;
    // True when the input is a terminal (a hidden prompt needs one).
    virtual bool InputIsTTY() = 0;
    // Reads one word (visible) or one line with echo off (hidden).  Failures
    // are wrapped as "reading input: <cause>"; `readSoFar`, when given,
    // receives what was read before the failure (a word followed by more
    // words on its line, or part of a hidden line).
    virtual Result<std::string> ReadAnswer(bool hidden, std::string* readSoFar = nullptr) = 0;
};

// Writes `msg` and a line break to the terminal's output, then reads the answer.
Result<std::string> Prompt(Terminal& terminal, const std::string& msg, bool hidden,
                           std::string* readSoFar = nullptr);

// The process's own terminal: standard input, output and error.  Input is
// read one byte at a time, so nothing after an answer is consumed.
std::shared_ptr<Terminal> NewSystemTerminal();

}  // namespace tavrik::platform
