#include "cli-common/platform/terminal.h"

#include <iostream>

namespace tavrik::platform {

namespace {

class ConsoleTerminal : public Terminal {
public:
    std::ostream& Out() override { return std::cout; }
    std::ostream& Err() override { return std::cerr; }
    bool InputIsTTY() override { return false; }
    Result<std::string> ReadAnswer(bool, std::string*) override {
        return Error("reading input: not available yet");
    }
};

}  // namespace

Result<std::string> Prompt(Terminal& terminal, const std::string& msg, bool hidden,
                           std::string* readSoFar) {
    terminal.Out() << msg << '\n' << std::flush;
    return terminal.ReadAnswer(hidden, readSoFar);
}

std::shared_ptr<Terminal> NewSystemTerminal() {
    return std::make_shared<ConsoleTerminal>();
}

}  // namespace tavrik::platform
