#include "cli-common/platform/windows/connection_cut.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tavrik::platform::windows {

namespace {

// WinHTTP does not hand out its socket, but sockets are handles of this
// process: the one whose two ends are the request's is it.  Handle values
// are multiples of four, handed out lowest first.
constexpr UINT_PTR kLastHandle = 1u << 16;

bool sameAddress(const sockaddr_storage& a, int aLen, const SOCKADDR_STORAGE& b) {
    if (a.ss_family != b.ss_family) return false;
    const int size = a.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (aLen < size) return false;
    if (a.ss_family == AF_INET) {
        const auto& x = reinterpret_cast<const sockaddr_in&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in&>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
    return x.sin6_port == y.sin6_port &&
           std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
}

// `local` is null when WinHTTP could not tell it (some implementations
// cannot for IPv6): the server's end alone then picks the socket.
bool isTheConnection(SOCKET s, const SOCKADDR_STORAGE* local, const SOCKADDR_STORAGE& remote) {
    sockaddr_storage mine{}, theirs{};
    int mineLen = sizeof mine, theirsLen = sizeof theirs;
    if (getpeername(s, reinterpret_cast<sockaddr*>(&theirs), &theirsLen) != 0) return false;
    if (!sameAddress(theirs, theirsLen, remote)) return false;
    if (local == nullptr) return true;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&mine), &mineLen) != 0) return false;
    return sameAddress(mine, mineLen, *local);
}

// The server's addresses, when WinHTTP does not say which one it reached.
std::vector<SOCKADDR_STORAGE> serverAddresses(const std::wstring& host, INTERNET_PORT port) {
    std::vector<SOCKADDR_STORAGE> found;
    std::wstring bare = host;
    if (bare.size() > 2 && bare.front() == L'[' && bare.back() == L']')
        bare = bare.substr(1, bare.size() - 2);
    ADDRINFOW hints{};
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* list = nullptr;
    const std::wstring service = std::to_wstring(port);
    if (GetAddrInfoW(bare.c_str(), service.c_str(), &hints, &list) != 0) return found;
    for (ADDRINFOW* a = list; a != nullptr; a = a->ai_next) {
        SOCKADDR_STORAGE s{};
        std::memcpy(&s, a->ai_addr, std::min(sizeof s, static_cast<std::size_t>(a->ai_addrlen)));
        found.push_back(s);
    }
    FreeAddrInfoW(list);
    return found;
}

// Without our own end every connection to that server is cut: idle ones
// kept for reuse lead to the same unverified peer.
bool cutMatching(const SOCKADDR_STORAGE* local, const SOCKADDR_STORAGE& remote) {
    bool cut = false;
    for (UINT_PTR h = 4; h < kLastHandle; h += 4) {
        const SOCKET s = static_cast<SOCKET>(h);
        if (!isTheConnection(s, local, remote)) continue;
        cut = shutdown(s, SD_BOTH) == 0 || cut;
        if (local != nullptr) break;
    }
    return cut;
}

}  // namespace

bool CutConnection(HINTERNET request, const std::wstring& host, INTERNET_PORT port) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    WINHTTP_CONNECTION_INFO info{};
    info.cbSize = sizeof info;
    DWORD size = sizeof info;
    bool cut = false;
    if (WinHttpQueryOption(request, WINHTTP_OPTION_CONNECTION_INFO, &info, &size)) {
        cut = cutMatching(&info.LocalAddress, info.RemoteAddress);
    } else {
        for (const SOCKADDR_STORAGE& remote : serverAddresses(host, port))
            if (cutMatching(nullptr, remote)) cut = true;
    }
    WSACleanup();
    return cut;
}

}  // namespace tavrik::platform::windows
