/*
 * A table test for ReadResponseHead. Its cases cover canonical header names, trimmed values, the
 * standard reason when the server sends none, a server's own reason, folded values, an interim 100
 * Continue block and repeated header names.
 */
#include "cli-common/platform/windows/response_head.h"

#include <gtest/gtest.h>

namespace tavrik::platform::windows {
namespace {

TEST(WindowsResponseHeadTest, ReadsStatusAndHeaders) {
    struct Case {
        const char* name;
        std::string raw;
        int status;
        std::string statusText;
        std::vector<Headers::Entry> headers;
    };
    const Case cases[] = {
        {"plain",
         "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\nX-A:  1 \r\n\r\n",
         200,
         "200 OK",
         {{"Content-Type", "text/plain"}, {"X-A", "1"}}},
        {"no reason", "HTTP/1.1 404\r\n\r\n", 404, "404 Not Found", {}},
        {"unknown code without reason", "HTTP/1.1 299\r\n\r\n", 299, "299", {}},
        {"server's own reason", "HTTP/1.1 401 Go Away\r\n\r\n", 401, "401 Go Away", {}},
        {"folded value",
         "HTTP/1.1 200 OK\r\nX-Long: a\r\n  b\r\nX-B: c\r\n\r\n",
         200,
         "200 OK",
         {{"X-Long", "a b"}, {"X-B", "c"}}},
        {"the last block counts",
         "HTTP/1.1 100 Continue\r\nX-Old: 1\r\n\r\nHTTP/1.1 201 Created\r\nX-New: 2\r\n\r\n",
         201,
         "201 Created",
         {{"X-New", "2"}}},
        {"repeated names stay apart",
         "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\n",
         200,
         "200 OK",
         {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}},
    };
    for (const auto& c : cases) {
        Response r;
        ReadResponseHead(c.raw, r);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.statusText, c.statusText) << c.name;
        // The whole entry list is compared, so order and duplicates matter and not just lookups.
        EXPECT_EQ(r.headers.entries(), c.headers) << c.name;
    }
}

}  // namespace
}  // namespace tavrik::platform::windows
