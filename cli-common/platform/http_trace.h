#pragma once
// A Transport decorator that writes every exchange it passes on (request line
// and headers, response status and headers, time taken, bodies) to a sink as
// it happens, with credentials replaced by "[redacted]" (redact.h).  It is what the user
// turns on to see what goes over the wire; the requests themselves go out
// unchanged.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli-common/platform/http.h"
#include "cli-common/platform/redact.h"

namespace tavrik::platform {

struct TraceOptions {
    // Receives the trace, a few lines at a time.
    std::function<void(std::string_view)> write;
    // Texts that never appear in the trace, wherever they would occur (for
    // example a token handed in through the environment).
    std::vector<std::string> secrets;
    // The run's secrets and rule, shared with every other place that prints
    // what came from outside; the trace registers what it finds as well.
    // A redactor of its own when not given.
    std::shared_ptr<Redactor> redactor;
    // Bodies longer than this are cut, after redaction; the rest is noted by
    // its size.
    std::size_t bodyLimit = 64 * 1024;
};

std::shared_ptr<Transport> NewTraceTransport(std::shared_ptr<Transport> inner,
                                             TraceOptions options);

// Writes to standard error.
std::function<void(std::string_view)> StderrTraceWriter();

}  // namespace tavrik::platform
