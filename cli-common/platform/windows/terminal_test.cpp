#include "cli-common/platform/terminal.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "cli-common/platform/windows/wide.h"

namespace tavrik::platform {
namespace {

// Standard input fed from a pipe holding `text`, its writer closed after it
// (the form a script's input takes), for the life of the object.
class PipedStdin {
public:
    explicit PipedStdin(const std::string& text) : saved_(GetStdHandle(STD_INPUT_HANDLE)) {
        HANDLE writer = nullptr;
        EXPECT_TRUE(CreatePipe(&reader_, &writer, nullptr, 0));
        DWORD put = 0;
        EXPECT_TRUE(WriteFile(writer, text.data(), static_cast<DWORD>(text.size()), &put, nullptr));
        CloseHandle(writer);
        SetStdHandle(STD_INPUT_HANDLE, reader_);
    }
    ~PipedStdin() {
        SetStdHandle(STD_INPUT_HANDLE, saved_);
        CloseHandle(reader_);
    }
    PipedStdin(const PipedStdin&) = delete;
    PipedStdin& operator=(const PipedStdin&) = delete;

private:
    HANDLE saved_;
    HANDLE reader_ = nullptr;
};

TEST(ConsoleTerminal, ReadsAnswersFromAPipeALineAtATime) {
    PipedStdin in("  alice\r\nbob\n");
    auto terminal = NewSystemTerminal();
    EXPECT_FALSE(terminal->InputIsTTY());
    for (const char* name : {"alice", "bob"}) {
        auto got = terminal->ReadAnswer(false);
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(*got, name);
    }
    // The writer is gone: the end of input, not a failure to read.
    auto end = terminal->ReadAnswer(false);
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().message(), "reading input: EOF");
}

TEST(ConsoleTerminal, HiddenAnswerNeedsAConsole) {
    PipedStdin in("secret\n");
    auto terminal = NewSystemTerminal();
    std::string soFar = "stale";
    auto got = terminal->ReadAnswer(true, &soFar);
    ASSERT_FALSE(got);
    // The system's reason for a handle that is not a console's.
    EXPECT_EQ(got.error().message(),
              "reading input: " + windows::SystemMessage(ERROR_INVALID_HANDLE));
    EXPECT_EQ(soFar, "");
    // Nothing was taken from the input.
    auto next = terminal->ReadAnswer(false);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, "secret");
}

}  // namespace
}  // namespace tavrik::platform
