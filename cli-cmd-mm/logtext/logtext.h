#pragma once
// The text form of a logs response, {"logs": {instance: text, ...}}: every
// instance's log text, in name order, line by line, a structured line as
// its timestamp and its message template filled in from its fields.

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string_view>
#include <thread>

#include "cli-common/text/arriving_bytes.h"
#include "cli-common/utils/error.h"

namespace tavrik::logtext {

// How the text is rendered: whether a second thread renders too (when the
// machine has a second core); how much rendered text the two may hold ahead
// of what was written, all told; and about how many bytes of the response
// make one batch of work, cut between lines.
struct RenderOptions {
    bool secondThread = std::thread::hardware_concurrency() > 1;
    std::size_t aheadMemory = 16 << 20;
    std::size_t batchBytes = 256 << 10;
};

class ResponseFollower;

// Checks a logs response while it arrives, on a thread that takes only idle
// time, so that the check that text output makes before writing a byte is
// done, or nearly, when the transfer ends.  It reads only the common form
// of the response; for any other, WriteText checks the whole body as usual.
class ResponseCheck {
public:
    ResponseCheck();
    ~ResponseCheck();
    ResponseCheck(const ResponseCheck&) = delete;
    ResponseCheck& operator=(const ResponseCheck&) = delete;

    // Forgets any earlier body and follows `body` from now on, until end().
    void follow(const text::ArrivingBytes& body);
    // Forgets any earlier body: the next is not worth following.
    void forget();
    // No more of the body comes: what the thread has not read yet is read
    // on the calling thread.  `body` is not touched after this returns.
    void end();

private:
    friend Error WriteText(std::ostream&, std::string_view, const RenderOptions&,
                           const ResponseCheck*);
    std::unique_ptr<ResponseFollower> follower_;
};

// Writes the logs response `body` in text form.  Nothing is written unless
// the whole body is a valid response: the error then reads "Parsing log
// details: <cause>".  `check`, when given, is one that followed `body` as
// it arrived; what it found stands for the check of the whole body.
Error WriteText(std::ostream& out, std::string_view body, const RenderOptions& how = {},
                const ResponseCheck* check = nullptr);

}  // namespace tavrik::logtext
