// The trace writes what the exchange looked like to the transport: headers
// that the transport below adds on its own (Host, Content-Length) are not
// shown.  Redaction is done by hand on the text as it is, rather than by
// parsing it, so that a cut body, a malformed one or a message with JSON in it
// is redacted as well as a whole document, and everything else stays as the
// service wrote it.

#include "cli-common/platform/http_trace.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iostream>
#include <mutex>

#include "cli-common/url/url.h"

namespace tavrik::platform {

namespace {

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

void note(std::vector<std::string>* found, std::string_view value) {
    if (found != nullptr && !value.empty()) found->emplace_back(value);
}

// Index just past the JSON string that starts with the quote at `i` (the end
// of the text when it is not closed).
std::size_t stringEnd(std::string_view s, std::size_t i) {
    for (std::size_t j = i + 1; j < s.size(); ++j) {
        if (s[j] == '\\')
            ++j;
        else if (s[j] == '"')
            return j + 1;
    }
    return s.size();
}

std::size_t skipSpace(std::string_view s, std::size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    return i;
}

// A scalar that is not a string: a number or a literal.
std::size_t scalarEnd(std::string_view s, std::size_t i) {
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' &&
           s[i] != '\t' && s[i] != '\n' && s[i] != '\r')
        ++i;
    return i;
}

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
    return type.rfind("text/", 0) == 0 || type == "application/json" ||
           type == "application/x-www-form-urlencoded" || type == "application/xml" ||
           type == "application/javascript" || endsWith("+json") || endsWith("+xml");
}

// Without a declared type: text when the start holds no control bytes but
// line breaks and tabs.
bool looksLikeText(std::string_view body) {
    for (unsigned char c : body.substr(0, 512))
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) return false;
    return true;
}

std::string boundaryOf(const std::string& contentType) {
    std::string lowered = lower(contentType);
    auto at = lowered.find("boundary=");
    if (at == std::string::npos) return "";
    std::string b = contentType.substr(at + 9);
    if (!b.empty() && b.front() == '"') {
        auto close = b.find('"', 1);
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
    auto end = start.find("\r\n\r\n", open.size() - 2);
    if (end == std::string_view::npos) return "";
    const std::int64_t headSize = static_cast<std::int64_t>(end + 4);
    // "\r\n--" boundary "--\r\n"
    const std::int64_t tailSize = static_cast<std::int64_t>(boundary.size()) + 8;
    const std::int64_t content = total - headSize - tailSize;
    if (content < 0) return "";
    std::string out = "--" + boundary + "\n";
    std::string_view headers = start.substr(open.size(), end - open.size());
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
        for (const auto& s : options_.secrets)
            if (!s.empty()) secrets_.push_back(s);
    }

    Result<Response> RoundTrip(Request& req) override {
        writeRequest(req);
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
            if (!capture->shown) showStream(*capture);
        }
        if (!result) {
            emit("* failed after " + std::to_string(took.count()) +
                 " ms: " + result.error().message() + "\n\n");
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
        if (inner->rewind) out->rewind = [inner] { return inner->rewind(); };
        return out;
    }

    void showStream(StreamCapture& capture) {
        capture.shown = true;
        std::string text = describeMultipart(capture.start, capture.boundary, capture.length);
        if (text.empty())
            text = "[streamed body of " + std::to_string(capture.length) + " bytes]\n";
        emit(text + "\n");
    }

    void writeRequest(const Request& req) {
        std::vector<std::string> found;
        std::string out = "> " + (req.method.empty() ? std::string("GET") : req.method) + " " +
                          RedactURL(req.url, &found) + "\n";
        out += headerLines("> ", req.headers, found);
        out += ">\n";
        if (!req.stream) out += body(req.headers, req.body, found);
        learn(found);
        emit(out);
    }

    void writeResponse(const Response& resp, std::chrono::milliseconds took) {
        std::vector<std::string> found;
        std::string out = "< " + resp.statusText + " (" + std::to_string(took.count()) + " ms)\n";
        out += headerLines("< ", resp.headers, found);
        out += "<\n";
        out += body(resp.headers, resp.body, found);
        learn(found);
        emit(out + "\n");
    }

    std::string headerLines(const char* prefix, const Headers& headers,
                            std::vector<std::string>& found) {
        std::string out;
        for (const auto& [name, value] : headers.entries()) {
            std::string shown;
            if (IsSecretHeader(name)) {
                shown = kRedacted;
                note(&found, value);
                // "Bearer <token>": the token may turn up on its own.
                if (auto blank = value.find(' '); blank != std::string::npos)
                    note(&found, std::string_view(value).substr(blank + 1));
            } else if (equalFold(name, "Location") || equalFold(name, "Referer") ||
                       equalFold(name, "Content-Location")) {
                shown = RedactURL(value, &found);
            } else {
                shown = value;
            }
            out += prefix + name + ": " + shown + "\n";
        }
        return out;
    }

    std::string body(const Headers& headers, const std::string& text,
                     std::vector<std::string>& found) {
        if (text.empty()) return "";
        const std::string contentType = headers.Get("Content-Type");
        const std::string type = mediaType(contentType);
        const auto size = static_cast<std::int64_t>(text.size());
        if (type.rfind("multipart/", 0) == 0) {
            std::string parts =
                describeMultipart(std::string_view(text).substr(0, options_.bodyLimit),
                                  boundaryOf(contentType), size);
            if (!parts.empty()) return parts;
        }
        if (type.empty() ? !looksLikeText(text) : !isTextType(type))
            return "[" + std::to_string(size) + " bytes of " +
                   (type.empty() ? std::string("binary data") : type) + "]\n";
        std::string shown = RedactJSON(text, &found);
        if (type == "application/x-www-form-urlencoded") shown = RedactForm(shown, &found);
        if (shown.size() > options_.bodyLimit) {
            const std::size_t rest = shown.size() - options_.bodyLimit;
            shown.resize(options_.bodyLimit);
            shown += "\n[" + std::to_string(rest) + " more bytes]";
        }
        if (shown.back() != '\n') shown += '\n';
        return shown;
    }

    void learn(const std::vector<std::string>& found) {
        std::lock_guard lock(mu_);
        for (const auto& s : found) {
            // Shorter texts would blot out ordinary words (a config's "code"
            // member); where such a value stands in its own field, that
            // field is redacted anyway.
            if (s.size() < 8 || s == kRedacted) continue;
            if (std::find(secrets_.begin(), secrets_.end(), s) == secrets_.end())
                secrets_.push_back(s);
        }
    }

    void emit(std::string text) {
        std::lock_guard lock(mu_);
        for (const auto& secret : secrets_) {
            for (auto at = text.find(secret); at != std::string::npos;
                 at = text.find(secret, at + kRedacted.size()))
                text.replace(at, secret.size(), kRedacted);
        }
        if (options_.write) options_.write(text);
    }

    std::shared_ptr<Transport> inner_;
    TraceOptions options_;
    std::mutex mu_;
    std::vector<std::string> secrets_;
};

}  // namespace

bool IsSecretHeader(std::string_view name) {
    return equalFold(name, "Authorization") || equalFold(name, "Proxy-Authorization") ||
           equalFold(name, "Cookie") || equalFold(name, "Set-Cookie");
}

bool IsSecretField(std::string_view name) {
    static constexpr std::string_view names[] = {"access_token", "refresh_token", "id_token",
                                                 "code",         "code_verifier", "password",
                                                 "client_secret"};
    return std::any_of(std::begin(names), std::end(names),
                       [&](std::string_view n) { return equalFold(n, name); });
}

std::string RedactForm(std::string_view form, std::vector<std::string>* found) {
    std::string out;
    out.reserve(form.size());
    for (std::size_t pos = 0; pos <= form.size();) {
        auto amp = form.find('&', pos);
        if (amp == std::string_view::npos) amp = form.size();
        std::string_view pair = form.substr(pos, amp - pos);
        auto eq = pair.find('=');
        if (eq != std::string_view::npos && IsSecretField(url::FormDecode(pair.substr(0, eq)))) {
            std::string_view value = pair.substr(eq + 1);
            note(found, value);
            if (found != nullptr && url::FormDecode(value) != value)
                note(found, url::FormDecode(value));
            out.append(pair.substr(0, eq + 1));
            out += kRedacted;
        } else {
            out.append(pair);
        }
        if (amp < form.size()) out += '&';
        pos = amp + 1;
    }
    return out;
}

std::string RedactURL(std::string_view url, std::vector<std::string>* found) {
    auto q = url.find('?');
    if (q == std::string_view::npos) return std::string(url);
    auto hash = url.find('#', q);
    if (hash == std::string_view::npos) hash = url.size();
    return std::string(url.substr(0, q + 1)) + RedactForm(url.substr(q + 1, hash - q - 1), found) +
           std::string(url.substr(hash));
}

std::string RedactJSON(std::string_view text, std::vector<std::string>* found) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            out += text[i++];
            continue;
        }
        const std::size_t end = stringEnd(text, i);
        std::string_view name = text.substr(i + 1, end > i + 1 ? end - i - 2 : 0);
        out.append(text.substr(i, end - i));
        i = end;
        std::size_t colon = skipSpace(text, i);
        if (colon >= text.size() || text[colon] != ':' || !IsSecretField(name)) continue;
        std::size_t value = skipSpace(text, colon + 1);
        out.append(text.substr(i, value - i));
        i = value;
        if (value >= text.size() || text[value] == '{' || text[value] == '[') continue;
        std::size_t valueEnd = text[value] == '"' ? stringEnd(text, value) : scalarEnd(text, value);
        std::string_view raw = text.substr(value, valueEnd - value);
        if (!raw.empty() && raw.front() == '"') raw.remove_prefix(1);
        if (!raw.empty() && raw.back() == '"') raw.remove_suffix(1);
        note(found, raw);
        out += '"';
        out += kRedacted;
        out += '"';
        i = valueEnd;
    }
    return out;
}

std::shared_ptr<Transport> NewTraceTransport(std::shared_ptr<Transport> inner,
                                             TraceOptions options) {
    return std::make_shared<TraceTransport>(std::move(inner), std::move(options));
}

std::function<void(std::string_view)> StderrTraceWriter() {
    return [](std::string_view text) {
        std::cout.flush();
        std::cerr.write(text.data(), static_cast<std::streamsize>(text.size()));
        std::cerr.flush();
    };
}

}  // namespace tavrik::platform
