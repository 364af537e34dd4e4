/*
 * Parses the CRLF text of a response head into a Response. Status lines set status and statusText,
 * and header lines gather into an ordered list that becomes Headers only at the end. Each status
 * line discards the headers gathered so far, so after interim responses such as 100 Continue only
 * the final block remains. Lines without a colon are ignored, and folded continuation lines join
 * the previous value.
 */
#include "cli-common/platform/windows/response_head.h"

#include <cctype>
#include <cstdlib>
#include <map>

namespace tavrik::platform::windows {

namespace {

// Returns "" for codes missing from the table, which leaves statusText as the bare number, e.g.
// "299".
const char* reasonPhrase(int code) {
    static const std::map<int, const char*> phrases = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Request Entity Too Large"},
        {414, "Request URI Too Long"},
        {415, "Unsupported Media Type"},
        {418, "I'm a teapot"},
        {422, "Unprocessable Entity"},
        {429, "Too Many Requests"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
    };
    auto it = phrases.find(code);
    return it == phrases.end() ? "" : it->second;
}

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

void readStatusLine(const std::string& line, Response& response) {
    const std::size_t space = line.find(' ');
    // Takes everything after the first space, trimmed: "HTTP/1.1 404 Not Found" gives "404 Not
    // Found".
    const std::string rest = space == std::string::npos ? "" : trim(line.substr(space));
    // atoi reads only the leading digits and gives 0 when there are none.
    const int code = std::atoi(rest.c_str());
    const std::size_t gap = rest.find(' ');
    std::string reason = gap == std::string::npos ? "" : trim(rest.substr(gap + 1));
    // The standard phrase is a fallback used only when the server sent no reason; "401 Go Away"
    // keeps its own.
    if (reason.empty()) reason = reasonPhrase(code);
    response.status = code;
    response.statusText = std::to_string(code) + (reason.empty() ? "" : " " + reason);
}

}  // namespace

void ReadResponseHead(const std::string& raw, Response& response) {
    std::vector<Headers::Entry> entries;
    std::size_t at = 0;
    // Lines are split on '\n' and a trailing '\r' is dropped, so bare LF endings work too. A final
    // line without a newline is still read.
    while (at < raw.size()) {
        std::size_t end = raw.find('\n', at);
        if (end == std::string::npos) end = raw.size();
        std::string line = raw.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("HTTP/", 0) == 0) {
            readStatusLine(line, response);
            // Clearing here drops an interim block's headers, e.g. X-Old from a 100 Continue.
            entries.clear();
            continue;
        }
        // Blank lines, including the one that ends each block, are skipped. Blocks are told apart
        // only by their status lines.
        if (line.empty()) continue;
        if ((line[0] == ' ' || line[0] == '\t') && !entries.empty()) {
            // Obsolete line folding: the value continues.
            entries.back().second.append(" ").append(trim(line));
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Names are canonicalized, but repeated names stay separate entries in arrival order.
        entries.emplace_back(CanonicalHeaderKey(line.substr(0, colon)),
                             trim(line.substr(colon + 1)));
    }
    Headers headers;
    // Headers are built once every line is read, so an earlier block's headers never survive a
    // later status line.
    for (auto& [name, value] : entries) headers.Add(name, value);
    response.headers = std::move(headers);
}

}  // namespace tavrik::platform::windows
