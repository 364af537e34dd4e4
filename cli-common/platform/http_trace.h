#pragma once
// A Transport decorator that writes every exchange it passes on (request line
// and headers, response status and headers, time taken, bodies) to a sink as
// it happens, with credentials replaced by "[redacted]".  It is what the user
// turns on to see what goes over the wire; the requests themselves go out
// unchanged.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli-common/platform/http.h"

namespace tavrik::platform {

struct TraceOptions {
    // Receives the trace, a few lines at a time.
    std::function<void(std::string_view)> write;
    // Texts that never appear in the trace, wherever they would occur (for
    // example a token handed in through the environment).
    std::vector<std::string> secrets;
    // Bodies longer than this are cut; the rest is noted by its size.
    std::size_t bodyLimit = 64 * 1024;
};

std::shared_ptr<Transport> NewTraceTransport(std::shared_ptr<Transport> inner,
                                             TraceOptions options);

// Writes to standard error.
std::function<void(std::string_view)> StderrTraceWriter();

// ---- redaction, used by the trace ----

inline constexpr std::string_view kRedacted = "[redacted]";

// Headers whose whole value is a credential.
bool IsSecretHeader(std::string_view name);
// Names of form fields, query parameters and JSON members holding a
// credential (compared without regard to case).
bool IsSecretField(std::string_view name);

// Each function below adds the texts it replaced to `found` when given, so
// that the trace can also hide them where they turn up again (a service
// echoing a token in an error message).

// "a=1&code=xyz" -> "a=1&code=[redacted]".
std::string RedactForm(std::string_view form, std::vector<std::string>* found = nullptr);
// The query of a URL, as RedactForm; the rest of the URL is kept.
std::string RedactURL(std::string_view url, std::vector<std::string>* found = nullptr);
// Values of secret members in JSON text: strings, numbers and literals are
// replaced, objects and arrays are searched further.  Works on any text (a
// cut body, a message with JSON in it) and leaves everything else as written.
std::string RedactJSON(std::string_view text, std::vector<std::string>* found = nullptr);

}  // namespace tavrik::platform
