/*
 * Reads a prompt's answer from a byte source. RuneReader groups bytes into UTF-8 characters and
 * can push one back. ScanWord uses that to peek at a character and leave it for its next phase: it
 * skips leading blanks, takes the word, then accepts only blanks up to the line break.
 * ScanHiddenLine works on raw bytes instead. Every failure goes through answerFailure.
 */
#include "cli-common/platform/prompt.h"

#include <ostream>
#include <utility>

#include "cli-common/platform/terminal.h"

namespace tavrik::platform {

namespace {

class RuneReader {
public:
    explicit RuneReader(const ByteSource& next) : next_(next) {}

    struct Rune {
        long code = -1;  // -1 at the end of input
        std::string bytes;
    };

    // The next character; at the end of input or on a read failure the code is
    // -1 (failure() tells which).
    Rune get() {
        if (hasPending_) {
            hasPending_ = false;
            return pending_;
        }
        Rune r;
        int b = nextByte();
        if (b < 0) return r;
        r.bytes.push_back(static_cast<char>(b));
        r.code = b;
        // The lead byte tells how many continuation bytes follow. Bytes below 0xC0, stray
        // continuation bytes among them, stand alone with their own value as code.
        int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        if (more > 0) {
            // Keeps the lead byte's payload bits. For C3 A9 the mask is 0x1F, giving 0x03; then
            // (0x03 << 6) | 0x29 = 0xE9.
            long code = b & (0x3F >> more);
            for (int i = 0; i < more; ++i) {
                int c = nextByte();
                if (c < 0) return r;
                r.bytes.push_back(static_cast<char>(c));
                // The byte that broke the sequence is already consumed and stays in bytes; the
                // code remains the lead byte's value.
                if ((c & 0xC0) != 0x80) return r;  // not a character we know; kept as bytes
                code = (code << 6) | (c & 0x3F);
            }
            r.code = code;
        }
        return r;
    }
    // Holds one character only; each unget in this file is followed by a get before the next
    // unget.
    void unget(Rune r) {
        pending_ = std::move(r);
        hasPending_ = true;
    }
    const Error& failure() const { return failure_; }

private:
    int nextByte() {
        // After a failed read no further read is made, so failure_ keeps the first cause.
        if (failure_) return -1;
        return next_(failure_);
    }

    Rune pending_;
    bool hasPending_ = false;
    Error failure_;
    const ByteSource& next_;
};

bool isSpaceRune(long r) {
    switch (r) {
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case ' ':
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return r >= 0x2000 && r <= 0x200A;
    }
}

// Sets readSoFar even to an empty answer, so a caller's stale value never survives a failure.
Error answerFailure(std::string answer, const Error& cause, std::string* readSoFar) {
    if (readSoFar) *readSoFar = std::move(answer);
    return wrap("reading input", cause);
}

}  // namespace

Error AnswerFailure(const Error& cause, std::string* readSoFar) {
    return answerFailure("", cause, readSoFar);
}

Result<std::string> ScanWord(const ByteSource& nextByte, std::string* readSoFar) {
    RuneReader in(nextByte);
    auto fail = [&](std::string answer, const Error& cause) -> Result<std::string> {
        return answerFailure(std::move(answer), cause, readSoFar);
    };
    for (;;) {
        RuneReader::Rune r = in.get();
        if (r.code < 0) break;
        // A CR just before LF is passed over, so the LF comes next and is reported as an
        // unexpected newline; a lone CR counts as a blank.
        if (r.code == '\r') {
            RuneReader::Rune next = in.get();
            bool lf = next.code == '\n';
            if (next.code >= 0) in.unget(std::move(next));
            if (lf) continue;
        }
        if (r.code == '\n') return fail("", Error("unexpected newline"));
        if (!isSpaceRune(r.code)) {
            in.unget(std::move(r));
            break;
        }
    }
    if (in.failure()) return fail("", in.failure());
    std::string word;
    for (;;) {
        RuneReader::Rune r = in.get();
        if (r.code < 0) break;
        if (isSpaceRune(r.code)) {
            // The blank is put back so that a newline right after the word ends the last loop.
            in.unget(std::move(r));
            break;
        }
        word += r.bytes;
    }
    if (in.failure()) return fail("", in.failure());
    if (word.empty()) return fail("", Error("EOF"));
    // For example, "yes \r\n" gives "yes", while "yes no\n" fails with "expected newline" and
    // leaves "yes" in readSoFar.
    for (;;) {
        RuneReader::Rune r = in.get();
        if (r.code < 0 || r.code == '\n') break;
        if (!isSpaceRune(r.code)) return fail(std::move(word), Error("expected newline"));
    }
    if (in.failure()) return fail(std::move(word), in.failure());
    return word;
}

Result<std::string> ScanHiddenLine(const ByteSource& nextByte, std::string* readSoFar) {
    std::string answer;
    Error failure;
    for (;;) {
        const int b = nextByte(failure);
        if (b < 0) break;
        if (b == '\n') return answer;
        // Carriage returns are dropped wherever they occur, so a line of only "\r" ends empty and
        // counts as EOF.
        if (b != '\r') answer.push_back(static_cast<char>(b));
    }
    // A read failure beats the partial line: "ab" followed by an I/O error is an error, with "ab"
    // left in readSoFar.
    if (failure) return answerFailure(std::move(answer), failure, readSoFar);
    if (answer.empty()) return answerFailure("", Error("EOF"), readSoFar);
    return answer;
}

Result<std::string> Prompt(Terminal& terminal, const std::string& msg, bool hidden,
                           std::string* readSoFar) {
    // Flushed so the prompt is shown before the read waits.
    terminal.Out() << msg << '\n' << std::flush;
    return terminal.ReadAnswer(hidden, readSoFar);
}

}  // namespace tavrik::platform
