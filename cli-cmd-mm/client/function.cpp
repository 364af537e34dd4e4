/*
 * Lists, fetches, uploads and deletes match functions for the matchmaking client; the upload sends
 * a multipart/form-data body streamed straight from an open file. createFormFile draws a random
 * boundary and sniffs the content type. It records the multipart head, the file's descriptor,
 * start offset and length, and the closing tail. FormFile::stream then serves head, file bytes and
 * tail in order from one shared position, reporting progress after each read. UploadFunction ties
 * these to buildFunctionURL and a stderr progress bar, and every operation maps the response
 * status to a result or to a message worded for that operation.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli-cmd-mm/client/client.h"
#include "cli-cmd-mm/client/progress.h"
#include "cli-common/fs/fd_path.h"
#include "cli-common/fs/open_file.h"
#include "cli-common/platform/log.h"
#include "cli-common/platform/mime.h"
#include "cli-common/text/errno_text.h"

namespace tavrik::mm {

namespace {

// The form field name under which the file part is sent.
constexpr const char* kUploadField = "file";

// Builds the message from the operation text and the errno description, for example "read <path>:
// <reason>".
Error systemError(const std::string& op, int err) {
    return Error(op + ": " + text::ErrnoText(err));
}

// 30 random bytes become 60 lowercase hex characters, high nibble first; a byte 0xA7, for
// instance, gives "a7".
Result<std::string> randomBoundary(platform::Crypto& crypto) {
    unsigned char raw[30];
    // A failure of the random source fails the upload; there is no fallback boundary.
    if (Error err = crypto.RandomBytes(raw, sizeof raw))
        return wrap("reading random bytes for the boundary", err);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

#ifdef _WIN32
// A Windows path separates its elements with either slash.
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

// The last element of a path ("." for an empty path).
std::string baseName(std::string path) {
    // An empty path names ".".
    if (path.empty()) return ".";
    const std::string_view separators = kSeparators;
    // Trailing separators are stripped while at least one character remains, so "a/b/" becomes
    // "a/b" and "//" becomes "/".
    while (path.size() > 1 && separators.find(path.back()) != std::string_view::npos)
        path.pop_back();
    // A path made only of separators ends here as that single separator.
    if (path.size() == 1 && separators.find(path[0]) != std::string_view::npos) return path;
    auto slash = path.find_last_of(kSeparators);
    // Otherwise the name is the text after the last separator, so "dir/f.zip" gives "f.zip"; a
    // path with no separator is returned whole.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string statusText(int status) {
    return std::to_string(status);
}

}  // namespace

// Puts a backslash before each backslash and double quote, so a name stays inside its quoted
// header value; a"b becomes a\"b.
std::string escapeQuotes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

std::string FormFile::contentType() const {
    // The boundary here must match the one written into head and tail.
    return "multipart/form-data; boundary=" + boundary;
}

// The stream's callbacks share a State that holds a copy of this form and the read position, so
// the stream does not depend on this FormFile afterwards. The copy reads through the same
// descriptor, however, so the file must stay open while the stream is read.
std::shared_ptr<platform::BodyStream> FormFile::stream(
    std::function<void(std::int64_t, std::int64_t)> onRead) const {
    struct State {
        FormFile form;
        std::int64_t pos = 0;
        std::function<void(std::int64_t, std::int64_t)> onRead;
    };
    auto st = std::make_shared<State>(State{*this, 0, std::move(onRead)});
    auto s = std::make_shared<platform::BodyStream>();
    // The announced length is size(), which the tests show equals the full body length.
    s->length = size();
    s->read = [st](char* buf, std::size_t n) -> Result<std::size_t> {
        const FormFile& f = st->form;
        const auto headLen = static_cast<std::int64_t>(f.head.size());
        const std::int64_t fileEnd = headLen + f.fileLength;
        std::size_t done = 0;
        // One call can span regions: with a 100-byte head, a position of 95 and n of 7, it copies
        // 5 head bytes and then reads 2 file bytes. The loop stops when buf is full or the body is
        // exhausted.
        while (done < n && st->pos < f.size()) {
            const std::size_t room = n - done;
            if (st->pos < headLen) {
                auto take =
                    std::min<std::size_t>(room, static_cast<std::size_t>(headLen - st->pos));
                std::memcpy(buf + done, f.head.data() + st->pos, take);
                done += take;
                st->pos += static_cast<std::int64_t>(take);
            } else if (st->pos < fileEnd) {
                auto take =
                    std::min<std::size_t>(room, static_cast<std::size_t>(fileEnd - st->pos));
                // The read is positional at the recorded start offset plus the distance into the
                // file part, so it ignores the descriptor's current offset and a rewind can
                // re-read the same bytes.
                const long long got =
                    fs::ReadAt(f.fd, buf + done, take, f.offset + (st->pos - headLen));
                if (got < 0) {
                    // An interrupted read retries the same range instead of failing.
                    if (errno == EINTR) continue;
                    return systemError("read " + fs::PathOfOpenFile(f.fd), errno);
                }
                // Zero bytes before fileEnd means the file is now shorter than when the form was
                // built. Failing keeps the body from falling short of the announced length.
                if (got == 0)
                    return Error("read " + fs::PathOfOpenFile(f.fd) +
                                 ": file shrank while it was being uploaded");
                done += static_cast<std::size_t>(got);
                st->pos += got;
            } else {
                // The offset into the tail, counted from the end of the file part.
                const std::int64_t at = st->pos - fileEnd;
                auto take = std::min<std::size_t>(
                    room, static_cast<std::size_t>(static_cast<std::int64_t>(f.tail.size()) - at));
                std::memcpy(buf + done, f.tail.data() + at, take);
                done += take;
                st->pos += static_cast<std::int64_t>(take);
            }
        }
        // Progress is reported after every call, including the final one that returns 0 at the end
        // of the body.
        if (st->onRead) st->onRead(st->pos, f.size());
        return done;
    };
    // Rewinding only resets the position and reports zero progress; head and tail are fixed
    // strings, so a re-read repeats the same bytes if the file is unchanged.
    s->rewind = [st]() -> Error {
        st->pos = 0;
        if (st->onRead) st->onRead(0, st->form.size());
        return {};
    };
    return s;
}

Result<FormFile> createFormFile(platform::Crypto& crypto, const std::string& fieldName,
                                std::FILE* file, const std::string& fileName) {
    auto boundary = randomBoundary(crypto);
    if (!boundary) return boundary.error();
    // The content type is sniffed from the file itself; per the tests an empty file fails here,
    // before any request.
    auto contentType = platform::GetFileContentType(file);
    if (!contentType) return contentType.error();

    FormFile form;
    form.boundary = std::move(*boundary);
    form.fd = ::fileno(file);
    // Without fileName, the name is taken from the path of the open descriptor; either way only
    // the last path element is sent.
    const std::string name = baseName(fileName.empty() ? fs::PathOfOpenFile(form.fd) : fileName);
    // The head is a boundary line, the Content-Disposition header with both quoted values escaped,
    // the Content-Type header, and a blank line; the file's bytes follow it directly.
    form.head = "--" + form.boundary + "\r\n" + "Content-Disposition: form-data; name=\"" +
                escapeQuotes(fieldName) + "\"; filename=\"" + escapeQuotes(name) + "\"\r\n" +
                "Content-Type: " + *contentType + "\r\n\r\n";
    // The leading CRLF ends the file part, and the boundary followed by "--" closes the form.
    form.tail = "\r\n--" + form.boundary + "--\r\n";

    // The content starts at the caller's read position (which stdio may
    // have buffered ahead of the descriptor's own offset).
    const off_t at = ::ftello(file);
    // A failing ftello returns errno's message before fstat runs.
    if (at < 0) return systemError("seek " + fs::PathOfOpenFile(form.fd), errno);
    struct stat sb {};
    if (::fstat(form.fd, &sb) != 0)
        return systemError("stat " + fs::PathOfOpenFile(form.fd), errno);
    form.offset = at;
    // The length runs from the start position to the file's current end, and is never negative; a
    // 30-byte file read up to byte 4 gives 26.
    form.fileLength = std::max<std::int64_t>(0, sb.st_size - at);
    return form;
}

Result<std::string> MatchmakingClient::buildFunctionURL(const std::string& name,
                                                        const std::string& implementation) const {
    // The name is appended without escaping, so whatever it contains goes into the URL text
    // unchanged.
    const std::string functionURL = functionBaseURL() + "/" + name;
    const std::string_view trimmed = trimSpace(implementation);
    if (!trimmed.empty()) {
        auto url = parseURL(functionURL);
        if (!url) return url.error();
        // A non-blank implementation goes into the query through setQueryParam; the tests show it
        // replaces an existing key and sorts the keys.
        return setQueryParam(*url, "implementation", std::string(trimmed));
    }
    // An implementation that was given but is all blank is dropped with a warning; an empty one is
    // dropped silently.
    if (!implementation.empty())
        platform::LogPrintln(
            "WARNING: The function implementation was not sent, it was found empty after "
            "trimming");
    return functionURL;
}

Result<std::string> MatchmakingClient::ListFunctions() {
    platform::Request req;
    req.method = "GET";
    req.url = functionBaseURL();
    auto resp = corvaneAuthClient->Do(std::move(req));
    // A transport failure is returned without a prefix of its own.
    if (!resp) return resp.error();
    // The body is read before the status is judged, so a read failure takes precedence over any
    // status.
    auto body = readResponseAsString(*resp);
    if (!body) return wrap("reading response", body.error());
    switch (resp->status) {
        case 200:
            return std::move(*body);
        case 403:
            return Error("not authorized to issue List command\n" + quoted(*body));
        default:
            return Error("got unexpected status " + statusText(resp->status) + " on List\n" +
                         quoted(*body));
    }
}

Result<std::string> MatchmakingClient::GetFunction(const std::string& name) {
    platform::Request req;
    req.method = "GET";
    req.url = functionBaseURL() + "/" + name;
    auto resp = corvaneAuthClient->Do(std::move(req));
    if (!resp) return resp.error();
    auto body = readResponseAsString(*resp);
    if (!body) return wrap("error reading response", body.error());
    switch (resp->status) {
        case 200:
            return std::move(*body);
        case 403:
            return Error("not authorized to issue Get command\n" + quoted(*body));
        case 404:
            // This 404 message names the function and leaves out the response body.
            return Error(name + " was not found");
        default:
            return Error("got unexpected status " + statusText(resp->status) + " on Get\n" +
                         quoted(*body));
    }
}

Result<std::string> MatchmakingClient::UploadFunction(const std::string& name,
                                                      const std::string& implementation,
                                                      std::FILE* file,
                                                      const std::string& fileName) {
    // The form is built before the URL and before any request, so a file that cannot be sniffed,
    // stat'ed or positioned sends nothing.
    auto form = createFormFile(*crypto, kUploadField, file, fileName);
    if (!form) return form.error();
    auto url = buildFunctionURL(name, implementation);
    if (!url) return url.error();

    // The bar may be null; a progress callback is attached only when one exists.
    std::unique_ptr<ProgressBar> bar = NewStderrProgressBar();
    platform::Request req;
    req.method = "PUT";
    req.url = std::move(*url);
    req.headers.Set("Content-Type", form->contentType());
    // The callback holds the bar's raw pointer, which stays valid because bar outlives the Do call
    // below.
    req.stream = form->stream(bar ? std::function<void(std::int64_t, std::int64_t)>(
                                        [b = bar.get()](std::int64_t sent, std::int64_t total) {
                                            b->Update(sent, total);
                                        })
                                  : nullptr);
    auto resp = corvaneAuthClient->Do(std::move(req));
    // The bar is finished whether or not the request succeeded.
    if (bar) bar->Finish();
    if (!resp) return wrap("error while uploading function", resp.error());
    auto body = readResponseAsString(*resp);
    if (!body) return wrap("error reading response", body.error());
    switch (resp->status) {
        case 200:
            return std::move(*body);
        case 400:
            return Error("bad request returned on Upload\n" + quoted(*body));
        case 403:
            return Error("not authorized to issue Upload command\n" + quoted(*body));
        default:
            return Error("got unexpected status " + statusText(resp->status) + " on Upload\n" +
                         quoted(*body));
    }
}

Error MatchmakingClient::DeleteFunction(const std::string& name) {
    platform::Request req;
    req.method = "DELETE";
    req.url = functionBaseURL() + "/" + name;
    auto resp = corvaneAuthClient->Do(std::move(req));
    if (!resp) return wrap("error deleting function", resp.error());
    // A body that cannot be read is judged as empty.
    auto read = readResponseAsString(*resp);
    // A body that cannot be read is judged as empty, so the status decides the result either way.
    const std::string body = read ? *read : std::string();
    switch (resp->status) {
        case 204:
            return {};
        case 403:
            return Error("not authorized to issue Delete command\n" + quoted(body));
        default:
            // Delete's unexpected-status text says "status code", unlike the other operations.
            return Error("got unexpected status code " + statusText(resp->status) + " on Delete\n" +
                         quoted(body));
    }
}

}  // namespace tavrik::mm
