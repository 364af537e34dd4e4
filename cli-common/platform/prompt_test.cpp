#include "cli-common/platform/prompt.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrik::platform {
namespace {

// Bytes from a string, then the end of input or, when `failure` is given,
// that failure.
ByteSource bytesOf(const std::string& text, const char* failure = nullptr) {
    return [text, failure, at = size_t{0}](Error& err) mutable {
        if (at < text.size()) return static_cast<int>(static_cast<unsigned char>(text[at++]));
        if (failure != nullptr) err = Error(failure);
        return -1;
    };
}

TEST(ScanHiddenLine, TakesTheWholeLineAndStopsThere) {
    struct Case {
        std::string input;
        const char* failure;
        std::string answer;  // or, after an error, what was read so far
        std::string error;
    } cases[] = {
        {"s3cret pass\nnext\n", nullptr, "s3cret pass", ""},
        {"  p<&>w \r\n", nullptr, "  p<&>w ", ""},
        {"\xc3\xa9t\xc3\xa9\n", nullptr, "\xc3\xa9t\xc3\xa9", ""},
        {"\n", nullptr, "", ""},      // an empty password is an answer
        {"abc", nullptr, "abc", ""},  // the end of input ends the line
        {"", nullptr, "", "reading input: EOF"},
        {"\r", nullptr, "", "reading input: EOF"},
        {"ab", "I/O error", "ab", "reading input: I/O error"},
        {"", "I/O error", "", "reading input: I/O error"},
    };
    for (const auto& c : cases) {
        std::string soFar = "stale";
        auto got = ScanHiddenLine(bytesOf(c.input, c.failure), &soFar);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.input << ": " << got.error().message();
            EXPECT_EQ(*got, c.answer) << c.input;
        } else {
            ASSERT_FALSE(got) << c.input;
            EXPECT_EQ(got.error().message(), c.error) << c.input;
            EXPECT_EQ(soFar, c.answer) << c.input;
        }
    }
}

TEST(ScanHiddenLine, LeavesTheNextLineUnread) {
    auto source = bytesOf("first\nsecond\n");
    for (const char* line : {"first", "second"}) {
        auto got = ScanHiddenLine(source, nullptr);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, line);
    }
}

}  // namespace
}  // namespace tavrik::platform
