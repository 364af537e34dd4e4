// A cut made where the transport makes it (WinHTTP's notice that the
// request is about to go out) must keep every byte of the request off the
// wire; the uncut run shows that the server would have seen them.

#include "cli-common/platform/windows/connection_cut.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace tavrik::platform::windows {
namespace {

// One accepted connection, read until the client closes or the head ends.
class Server {
public:
    // A port of zero is left in `at`, so the system picks a free loopback port, which
    // `getsockname` then reads back.
    Server() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        listening_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listening_, reinterpret_cast<sockaddr*>(&at), sizeof at);
        int size = sizeof at;
        getsockname(listening_, reinterpret_cast<sockaddr*>(&at), &size);
        port_ = ntohs(at.sin_port);
        listen(listening_, 1);
        // The thread accepts a single connection, matching a backlog of 1.
        thread_ = std::thread([this] { serve(); });
    }
    ~Server() {
        // Closing the listening socket first makes an `accept` that is still waiting fail, so the
        // join that follows cannot hang.
        closesocket(listening_);
        if (thread_.joinable()) thread_.join();
        WSACleanup();
    }
    INTERNET_PORT port() const { return port_; }
    std::string received() {
        // Joining waits for `serve` to finish, so `received_` is complete and no longer being
        // written.
        thread_.join();
        return received_;
    }

private:
    void serve() {
        SOCKET c = accept(listening_, nullptr, nullptr);
        if (c == INVALID_SOCKET) return;
        // A 10-second receive timeout keeps a stalled client from hanging the server thread.
        DWORD limit = 10000;
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
        char buf[4096];
        // Reading stops at the blank line ending the head, or when `recv` returns 0 or fails (the
        // client shut the connection, or the timeout expired).
        while (received_.find("\r\n\r\n") == std::string::npos) {
            const int got = recv(c, buf, sizeof buf, 0);
            if (got <= 0) break;
            received_.append(buf, got);
        }
        closesocket(c);
    }

    SOCKET listening_ = INVALID_SOCKET;
    INTERNET_PORT port_ = 0;
    std::string received_;
    std::thread thread_;
};

// Passed to WinHTTP as the request's context: `cutIt` chooses whether to cut, and `cut` records
// what `CutConnection` returned.
struct Probe {
    bool cutIt = false;
    INTERNET_PORT port = 0;
    bool cut = false;
};

void CALLBACK onStatus(HINTERNET request, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
    auto* probe = reinterpret_cast<Probe*>(context);
    // Only the notice that the request is about to go out triggers the cut, so no byte of it has
    // been written yet.
    if (status != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST || !probe->cutIt) return;
    probe->cut = CutConnection(request, L"127.0.0.1", probe->port);
}

TEST(WindowsConnectionCutTest, NothingOfTheRequestReachesTheServerOnceCut) {
    // The uncut run proves the server would have received the header that the cut run must keep
    // away from it.
    for (const bool cutIt : {false, true}) {
        SCOPED_TRACE(cutIt ? "cut" : "not cut");
        Server server;
        Probe probe{cutIt, server.port()};
        HINTERNET session = WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                        WINHTTP_NO_PROXY_BYPASS, 0);
        HINTERNET connection = WinHttpConnect(session, L"127.0.0.1", server.port(), 0);
        HINTERNET request = WinHttpOpenRequest(connection, L"GET", L"/", nullptr,
                                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
        ASSERT_NE(request, nullptr);
        WinHttpSetStatusCallback(request, &onStatus, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);
        // The session is opened without the async flag, so the send completes within this call and
        // `probe` outlives every callback.
        const BOOL sent =
            WinHttpSendRequest(request, L"Authorization: Bearer secret\r\n", static_cast<DWORD>(-1),
                               WINHTTP_NO_REQUEST_DATA, 0, 0, reinterpret_cast<DWORD_PTR>(&probe));
        const std::string received = server.received();
        WinHttpCloseHandle(request);
        WinHttpCloseHandle(connection);
        WinHttpCloseHandle(session);

        EXPECT_EQ(probe.cut, cutIt);
        // Cutting the socket under the request makes the send itself fail.
        EXPECT_EQ(sent == FALSE, cutIt);
        if (cutIt)
            EXPECT_EQ(received, "");
        else
            EXPECT_NE(received.find("Authorization: Bearer secret"), std::string::npos);
    }
}

}  // namespace
}  // namespace tavrik::platform::windows
