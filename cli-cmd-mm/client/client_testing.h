#pragma once
// An in-memory matchmaking service for the client's unit tests: a transport
// that records every request (streamed bodies read out in full) and answers
// what the test programs, under a client built on it.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli-cmd-mm/client/client.h"

namespace tavrik::mm::testing {

inline constexpr const char* kBase = "https://matchmaking.test/p1/matchmaking/api/v1";

struct Seen {
    std::string method;
    std::string url;
    platform::Headers headers;
    std::string body;
    bool streamed = false;
    std::int64_t announcedLength = -1;  // stream length, when streamed
};

class FakeService : public platform::Transport {
public:
    // The answer to every request; a default-constructed Reply is a 200 with
    // an empty body.
    struct Reply {
        int status = 200;
        std::string body;
        std::string failure;  // when not empty: a transport failure with this reason
    };
    Reply reply;
    std::vector<Seen> seen;

    Result<platform::Response> RoundTrip(platform::Request& req) override {
        Seen s{req.method, req.url, req.headers, req.body, false, -1};
        if (req.stream) {
            s.streamed = true;
            s.announcedLength = req.stream->length;
            s.body.clear();
            char buf[7];  // small, so that reads straddle the body's pieces
            for (;;) {
                auto n = req.stream->read(buf, sizeof buf);
                if (!n) return n.error();
                if (*n == 0) break;
                s.body.append(buf, *n);
            }
        }
        seen.push_back(std::move(s));
        if (!reply.failure.empty()) return Error(reply.failure);
        platform::Response resp;
        resp.status = reply.status;
        resp.body = reply.body;
        resp.url = req.url;
        return resp;
    }
};

struct ClientOnFake {
    std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
    MatchmakingClient client{std::make_shared<platform::Client>(service), kBase};

    const Seen& only() const { return service->seen.at(0); }
};

inline platform::Response response(int status, std::string body) {
    platform::Response r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

}  // namespace tavrik::mm::testing
