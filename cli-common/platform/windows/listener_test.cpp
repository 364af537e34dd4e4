// The listener over loopback, reached with the WinHTTP transport: one test
// for both ends of the sign-in's redirect.

#include "cli-common/platform/listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "cli-common/platform/windows/adapters.h"

namespace tavrik::platform {
namespace {

// A port of its own for each test, which may run beside the others.
constexpr int kServes = 47071, kRedirects = 47072, kTaken = 47073, kSilent = 47074;

Result<Response> fetch(int port, const std::string& method, const std::string& path,
                       TransportOptions options = {}) {
    Request req;
    req.method = method;
    req.url = "http://127.0.0.1:" + std::to_string(port) + path;
    return NewWinHttpTransport(options)->RoundTrip(req);
}

TEST(WindowsListenerTest, ServesTheRouteAndNothingElse) {
    std::vector<std::string> queries;
    std::mutex mu;
    // The handler appends each query under a mutex because the listener may call it from its own
    // thread. The vector is read only after Shutdown and Wait.
    auto listener = StartListener("127.0.0.1", kServes, "/callback", [&](const std::string& q) {
        std::lock_guard lock(mu);
        queries.push_back(q);
        ListenerResponse r;
        r.contentType = "text/html; charset=utf-8";
        r.body = "<p>signed in \xe2\x9c\x93</p>";
        return r;
    });

    // The query reaches the handler undecoded: the percent escape and the plus sign are expected
    // verbatim in `queries` at the end.
    auto page = fetch(kServes, "GET", "/callback?code=a%2Fb&state=x+y");
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page->statusText, "200 OK");
    EXPECT_EQ(page->headers.Get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page->body, "<p>signed in \xe2\x9c\x93</p>");

    // A POST to the route also reaches the handler, with an empty query, which is the second
    // element checked at the end.
    auto posted = fetch(kServes, "POST", "/callback");
    ASSERT_TRUE(posted) << posted.error().message();
    EXPECT_EQ(posted->status, 200);

    // A path that merely starts with the route gets 404 and never reaches the handler, so
    // `queries` ends with two entries, not three.
    auto other = fetch(kServes, "GET", "/callbackx?code=1");
    ASSERT_TRUE(other) << other.error().message();
    EXPECT_EQ(other->status, 404);

    listener->Shutdown();
    // Wait yields an Error that tests false when the listener stopped without failing.
    EXPECT_FALSE(listener->Wait());
    EXPECT_EQ(queries, (std::vector<std::string>{"code=a%2Fb&state=x+y", ""}));
}

TEST(WindowsListenerTest, RedirectsAndPlainText) {
    auto listener = StartListener("127.0.0.1", kRedirects, "/cb", [](const std::string&) {
        ListenerResponse r;
        // Only status and location are set. The reason phrase "Found" in the statusText checked
        // below comes from the transport's reading of the reply.
        r.status = 302;
        r.location = "https://example.test/done";
        return r;
    });
    auto moved = fetch(kRedirects, "GET", "/cb");
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(moved->statusText, "302 Found");
    EXPECT_EQ(moved->headers.Get("Location"), "https://example.test/done");
    listener->Shutdown();
    EXPECT_FALSE(listener->Wait());
}

TEST(WindowsListenerTest, ATakenPortShowsThroughWait) {
    auto first = StartListener("127.0.0.1", kTaken, "/cb",
                               [](const std::string&) { return ListenerResponse{}; });
    // Both listeners ask for the same port. The second one's bind failure does not show at start;
    // it shows through its Wait, whose message must begin with the "listen tcp ...: bind: "
    // prefix.
    auto second = StartListener("127.0.0.1", kTaken, "/cb",
                                [](const std::string&) { return ListenerResponse{}; });
    Error err = second->Wait();
    EXPECT_EQ(err.message().rfind("listen tcp 127.0.0.1:" + std::to_string(kTaken) + ": bind: ", 0),
              0u)
        << err.message();
    first->Shutdown();
    EXPECT_FALSE(first->Wait());
}

TEST(WindowsListenerTest, TheTransportGivesUpOnASilentServer) {
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    // The handler blocks until `release` is set, so the client gets no reply and its one-second
    // read timeout fires first.
    auto listener = StartListener("127.0.0.1", kSilent, "/slow", [&](const std::string&) {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return release; });
        return ListenerResponse{};
    });
    TransportOptions options;
    options.readTimeout = std::chrono::seconds(1);
    auto r = fetch(kSilent, "GET", "/slow", options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no data received for 1 s");
    {
        // The handler is released only after the client has given up, so that it can return before
        // Shutdown and Wait.
        std::lock_guard lock(mu);
        release = true;
    }
    cv.notify_all();
    listener->Shutdown();
    EXPECT_FALSE(listener->Wait());
}

}  // namespace
}  // namespace tavrik::platform
