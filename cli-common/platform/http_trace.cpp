// The trace writes what the exchange looked like to the transport: headers
// that the transport below adds on its own (Host, Content-Length) are not
// shown.  Every piece goes through the run's redactor once, whole: a body
// before it is cut, so that no secret is shown in part at the cut.

#include "cli-common/platform/http_trace.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iostream>
#include <mutex>

#include "cli-common/url/url.h"

namespace tavrik::platform {

namespace {

// ASCII case-insensitive comparison; sizes are checked first so std::equal never reads past the
// end of b.
bool equalFold(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Keeps the text before the first ';' (all of it when there is none), lowered and trimmed of
// spaces: "Application/JSON; charset=utf-8" -> "application/json".
std::string mediaType(const std::string& contentType) {
    std::string t = lower(contentType.substr(0, contentType.find(';')));
    while (!t.empty() && t.back() == ' ') t.pop_back();
    while (!t.empty() && t.front() == ' ') t.erase(0, 1);
    return t;
}

bool isTextType(const std::string& type) {
    auto endsWith = [&](std::string_view suffix) {
        return type.size() >= suffix.size() &&
               type.compare(type.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    // Suffix forms count as text too, e.g. "application/problem+json" via "+json".
    return type.rfind("text/", 0) == 0 || type == "application/json" ||
           type == "application/x-www-form-urlencoded" || type == "application/xml" ||
           type == "application/javascript" || endsWith("+json") || endsWith("+xml");
}

// Without a declared type: text when the start holds no control bytes but
// line breaks and tabs.
bool looksLikeText(std::string_view body) {
    // Only the first 512 bytes are checked; DEL (0x7f) counts as a control byte like those below
    // 0x20.
    for (unsigned char c : body.substr(0, 512))
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) return false;
    return true;
}

// The key is found in a lowered copy but the value is cut from the original; lowering keeps the
// length, so offsets match and the boundary keeps its case. at + 9 skips "boundary=".
std::string boundaryOf(const std::string& contentType) {
    std::string lowered = lower(contentType);
    auto at = lowered.find("boundary=");
    if (at == std::string::npos) return "";
    std::string b = contentType.substr(at + 9);
    if (!b.empty() && b.front() == '"') {
        auto close = b.find('"', 1);
        // A quoted value runs to the closing quote: boundary="a b" gives a b; with no closing
        // quote the rest of the text is taken.
        return b.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    return b.substr(0, b.find_first_of("; "));
}

// The first part's delimiter and header block, and the size of the rest of
// the body (the file), from the start of a multipart body of `total` bytes.
// Empty when the start does not hold a whole header block.
std::string describeMultipart(std::string_view start, const std::string& boundary,
                              std::int64_t total) {
    const std::string open = "--" + boundary + "\r\n";
    if (boundary.empty() || start.substr(0, open.size()) != open) return "";
    // The search starts at the CRLF ending the delimiter line, so a part with no headers
    // ("--b\r\n\r\n") still has its blank line found.
    auto end = start.find("\r\n\r\n", open.size() - 2);
    if (end == std::string_view::npos) return "";
    const std::int64_t headSize = static_cast<std::int64_t>(end + 4);
    // "\r\n--" boundary "--\r\n"
    const std::int64_t tailSize = static_cast<std::int64_t>(boundary.size()) + 8;
    const std::int64_t content = total - headSize - tailSize;
    // A body shorter than its own frame cannot be this layout, so it falls back to the caller's
    // plain description.
    if (content < 0) return "";
    std::string out = "--" + boundary + "\n";
    std::string_view headers = start.substr(open.size(), end - open.size());
    // Splits the header block on CRLF, writing each line with "\n"; the <= runs once more for a
    // last line that has no trailing CRLF.
    for (std::size_t pos = 0; pos <= headers.size();) {
        auto eol = headers.find("\r\n", pos);
        if (eol == std::string_view::npos) eol = headers.size();
        out.append(headers.substr(pos, eol - pos));
        out += '\n';
        pos = eol + 2;
    }
    out += "\n[" + std::to_string(content) + " bytes of file content]\n--" + boundary + "--\n";
    return out;
}

class TraceTransport : public Transport {
public:
    TraceTransport(std::shared_ptr<Transport> inner, TraceOptions options)
        : inner_(std::move(inner)), options_(std::move(options)) {
        // A redactor is always present after construction, and the configured secrets are added to
        // it once, so every piece written later hides them.
        if (!options_.redactor) options_.redactor = std::make_shared<Redactor>();
        for (const auto& s : options_.secrets) options_.redactor->Add(s);
    }

    Result<Response> RoundTrip(Request& req) override {
        writeRequest(req);
        // A streamed body is swapped for a capturing wrapper for the duration of the send and put
        // back afterwards, so the caller's Request again holds its own stream.
        std::shared_ptr<BodyStream> original = req.stream;
        std::shared_ptr<StreamCapture> capture;
        if (original) {
            capture = std::make_shared<StreamCapture>();
            capture->boundary = boundaryOf(req.headers.Get("Content-Type"));
            capture->length = original->length;
            req.stream = captureStream(original, capture);
        }
        const auto start = std::chrono::steady_clock::now();
        auto result = inner_->RoundTrip(req);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        if (original) {
            req.stream = original;
            // When the body was never shown while being read (the exchange failed first, or the
            // stream was not read to its end), it is described now.
            if (!capture->shown) showStream(*capture);
        }
        if (!result) {
            // A failure is written with the elapsed time and the redacted reason, and the error is
            // returned unchanged.
            emit("* failed after " + std::to_string(took.count()) +
                 " ms: " + redactor().Text(result.error().message()) + "\n\n");
            return result;
        }
        writeResponse(*result, took);
        return result;
    }

private:
    struct StreamCapture {
        std::string boundary;
        std::int64_t length = 0;
        std::string start;  // the first bytes read, up to the body limit
        bool shown = false;
    };

    std::shared_ptr<BodyStream> captureStream(std::shared_ptr<BodyStream> inner,
                                              std::shared_ptr<StreamCapture> capture) {
        auto out = std::make_shared<BodyStream>();
        out->length = inner->length;
        const std::size_t limit = options_.bodyLimit;
        // Copies at most bodyLimit bytes of what went out; room cannot underflow because of the
        // min. The piece is shown once: at the end of the stream, at the limit, or as soon as a
        // whole multipart header block has gone out. After that, reads pass through without
        // copying.
        out->read = [this, inner, capture, limit](char* buf, std::size_t n) {
            auto got = inner->read(buf, n);
            if (got && !capture->shown) {
                std::size_t room = limit - std::min(limit, capture->start.size());
                capture->start.append(buf, std::min(room, *got));
                // The part's headers are shown as soon as they have gone out.
                if (*got == 0 || capture->start.size() >= limit ||
                    !describeMultipart(capture->start, capture->boundary, capture->length).empty())
                    showStream(*capture);
            }
            return got;
        };
        // Rewind is offered only when the inner stream has one; the capture is not reset, so a
        // resent body is not shown a second time by this exchange.
        if (inner->rewind) out->rewind = [inner] { return inner->rewind(); };
        return out;
    }

    void showStream(StreamCapture& capture) {
        capture.shown = true;
        std::string text = describeMultipart(capture.start, capture.boundary, capture.length);
        if (text.empty())
            text = "[streamed body of " + std::to_string(capture.length) + " bytes]\n";
        emit(redactor().Text(text) + "\n");
    }

    Redactor& redactor() { return *options_.redactor; }

    void writeRequest(const Request& req) {
        // The credentials in the headers are learnt before anything is
        // shown, so that the line above them hides them too.
        learnHeaders(req.headers);
        // An empty method is shown as GET, and the URL goes through the redactor's URL form.
        std::string out = "> " + (req.method.empty() ? std::string("GET") : req.method) + " " +
                          redactor().URL(req.url) + "\n";
        out += headerLines("> ", req.headers);
        out += ">\n";
        // A streamed body is left out here; showStream writes it while or after it goes out.
        if (!req.stream) out += body(req.headers, req.body);
        emit(out);
    }

    void writeResponse(const Response& resp, std::chrono::milliseconds took) {
        // Response headers are learnt before the status line and body are written, so a secret
        // first seen in them is already hidden there.
        learnHeaders(resp.headers);
        std::string out = "< " + redactor().Text(resp.statusText) + " (" +
                          std::to_string(took.count()) + " ms)\n";
        out += headerLines("< ", resp.headers);
        out += "<\n";
        out += body(resp.headers, resp.body);
        emit(out + "\n");
    }

    void learnHeaders(const Headers& headers) {
        for (const auto& [name, value] : headers.entries()) redactor().AddHeader(name, value);
    }

    std::string headerLines(const char* prefix, const Headers& headers) {
        std::string out;
        for (const auto& [name, value] : headers.entries()) {
            std::string shown;
            // Secret headers are replaced whole; URL-bearing headers are redacted as URLs, every
            // other value as text.
            if (IsSecretHeader(name))
                shown = kRedacted;
            else if (equalFold(name, "Location") || equalFold(name, "Referer") ||
                     equalFold(name, "Content-Location"))
                shown = redactor().URL(value);
            else
                shown = redactor().Text(value);
            out += prefix + name + ": " + shown + "\n";
        }
        return out;
    }

    // Empty bodies write nothing; multipart bodies are described from their first bodyLimit bytes;
    // non-text bodies write only their size and type. Text is redacted whole before it is cut:
    // with bodyLimit 1000, a 1500-byte redacted text keeps 1000 bytes plus "[500 more bytes]".
    std::string body(const Headers& headers, const std::string& text) {
        if (text.empty()) return "";
        const std::string contentType = headers.Get("Content-Type");
        const std::string type = mediaType(contentType);
        const auto size = static_cast<std::int64_t>(text.size());
        if (type.rfind("multipart/", 0) == 0) {
            std::string parts =
                describeMultipart(std::string_view(text).substr(0, options_.bodyLimit),
                                  boundaryOf(contentType), size);
            if (!parts.empty()) return redactor().Text(parts);
        }
        if (type.empty() ? !looksLikeText(text) : !isTextType(type))
            return "[" + std::to_string(size) + " bytes of " +
                   (type.empty() ? std::string("binary data") : type) + "]\n";
        // Form-encoded bodies pass a flag to the redactor; all other text types are redacted
        // without it.
        std::string shown = redactor().Text(text, type == "application/x-www-form-urlencoded");
        if (shown.size() > options_.bodyLimit) {
            const std::size_t rest = shown.size() - options_.bodyLimit;
            shown.resize(options_.bodyLimit);
            shown += "\n[" + std::to_string(rest) + " more bytes]";
        }
        if (shown.back() != '\n') shown += '\n';
        return shown;
    }

    void emit(const std::string& text) {
        // The lock keeps pieces from concurrent exchanges on one transport from mixing within a
        // piece; with no writer set, nothing is written.
        std::lock_guard lock(mu_);
        if (options_.write) options_.write(text);
    }

    std::shared_ptr<Transport> inner_;
    TraceOptions options_;
    std::mutex mu_;
};

}  // namespace

std::shared_ptr<Transport> NewTraceTransport(std::shared_ptr<Transport> inner,
                                             TraceOptions options) {
    return std::make_shared<TraceTransport>(std::move(inner), std::move(options));
}

std::function<void(std::string_view)> StderrTraceWriter() {
    return [](std::string_view text) {
        // Stdout is flushed first so that trace text follows any ordinary output already written,
        // and stderr is flushed after each piece.
        std::cout.flush();
        std::cerr.write(text.data(), static_cast<std::streamsize>(text.size()));
        std::cerr.flush();
    };
}

}  // namespace tavrik::platform
