#pragma once
// The check of a logs response made while the response arrives.  Text
// output checks the whole response before it writes a byte, and on a large
// response that check would otherwise begin only after the last byte came.
// A thread that takes only idle time follows the body instead, so that the
// check is done, or nearly, when the transfer ends.
//
// It reads only the common form of the response, {"logs": {name: text, ...}}
// with names that need no decoding and texts that are strings.  For any
// other form, and for a fault (which the lexer words), it gives up, and the
// whole check runs after the transfer as before.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "cli-cmd-mm/logtext/logtext.h"
#include "cli-cmd-mm/logtext/reading.h"
#include "cli-common/text/arriving_bytes.h"

namespace tavrik::logtext {

// Reads a logs response of the common form as far as its bytes have come,
// and goes on from there when more come.  It accepts only what the lexer
// accepts, and reads the instances as readInstanceLogs reads them.
class ResponseShapeReader {
public:
    enum class Verdict {
        Reading,  // more bytes are needed
        Read,     // the whole response was read: instances() holds it
        GaveUp,   // not of the common form, or not JSON
    };

    // Reads on over `arrived`, a longer prefix of the same body than the
    // last call's; `last` says the body ends there.
    Verdict advance(std::string_view arrived, bool last);
    Verdict verdict() const { return verdict_; }

    // The instances of `body`, the body read, as readInstanceLogs gives them
    // (none unless the verdict is Read).
    InstanceLogs results(std::string_view body) const;

private:
    struct Span {
        std::size_t begin, end;  // offsets into the body
    };
    enum class State {
        Begin,      // before the response's object
        TopKey,     // before its one member's name, "logs"
        TopColon,   // after that name
        LogsOpen,   // before the object of instances
        FirstName,  // before its first name or its end
        Name,       // before a name after a comma
        Colon,      // after a name
        Value,      // before a text
        Text,       // within a text, not within an escape
        AfterText,  // after a text
        AfterLogs,  // after the object of instances
        Trailing,   // after the response's object
    };

    // A step on from `p`: the next place to read, or null when more bytes
    // are needed or the reading ended (verdict_ tells which).
    const char* step(const char* data, const char* p, const char* end, bool last);
    const char* name(const char* data, const char* p, const char* end, bool last, State next);
    const char* text(const char* data, const char* p, const char* end, bool last);
    const char* giveUp();
    // Needs more bytes: the next call reads on from `resume`.
    const char* more(const char* data, const char* resume);

    State state_ = State::Begin;
    Verdict verdict_ = Verdict::Reading;
    std::size_t at_ = 0;  // where the next call reads on
    Span name_{0, 0};
    std::size_t textBegin_ = 0;
    std::vector<std::pair<Span, Span>> instances_;  // name and text, as read
};

// Follows a response body as it arrives, reading it with a
// ResponseShapeReader on a thread of its own.  The thread takes only time
// no other thread wants, so that it slows neither the transfer nor, when it
// runs on the same machine, the server; what it has not read by the end of
// the transfer is read then on the receiving thread.  Both read the body
// only through the views its ArrivingBytes hands out.
class ResponseFollower {
public:
    ResponseFollower() = default;
    ~ResponseFollower();
    ResponseFollower(const ResponseFollower&) = delete;
    ResponseFollower& operator=(const ResponseFollower&) = delete;

    void follow(const text::ArrivingBytes& body);
    void forget();
    void end();

    // The instances of `body` when the check was made while it arrived:
    // it is the body followed, followed whole, and of the common form.
    std::optional<InstanceLogs> result(std::string_view body) const;

private:
    void reset();
    void run();
    void stop();

    const text::ArrivingBytes* body_ = nullptr;  // until end()
    std::mutex mutex_;
    std::condition_variable ending_;
    bool ended_ = false;  // under mutex_
    ResponseShapeReader reader_;
    bool following_ = false;     // a thread follows the current body
    std::string_view followed_;  // what was read, once ended
    std::thread thread_;
};

}  // namespace tavrik::logtext
