#include "os/Socket.h"

// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace os {
namespace {

SOCKET socketOf(SocketHandle handle) {
    return static_cast<SOCKET>(handle);
}

// One send or receive moves at most this much; the platform counts in int.
constexpr std::size_t kLargestTransfer = INT_MAX;

SocketStatus statusOf(int error) {
    switch (error) {
    case 0:
        return SocketStatus::ok;
    case WSAEWOULDBLOCK:
    case WSAEINPROGRESS:
    case WSAEALREADY:
        return SocketStatus::wouldBlock;
    case WSAECONNRESET:
    case WSAESHUTDOWN:
    case WSAENETRESET:
        return SocketStatus::reset;
    case WSAECONNABORTED:
        return SocketStatus::aborted;
    case WSAECONNREFUSED:
        return SocketStatus::refused;
    case WSAETIMEDOUT:
        return SocketStatus::timedOut;
    case WSAEADDRINUSE:
        return SocketStatus::addressInUse;
    case WSAEADDRNOTAVAIL:
        return SocketStatus::addressNotAvailable;
    case WSAENOTCONN:
        return SocketStatus::notConnected;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAENETDOWN:
        return SocketStatus::unreachable;
    case WSAEMFILE:
    case WSAENOBUFS:
    case WSA_NOT_ENOUGH_MEMORY:
        return SocketStatus::noResources;
    case WSAEBADF:
    case WSAENOTSOCK:
    case WSAEINVAL:
    case WSAEFAULT:
    case WSAEOPNOTSUPP:
    case WSAEAFNOSUPPORT:
    case WSAEPROTOTYPE:
    case WSANOTINITIALISED:
        return SocketStatus::invalid;
    default:
        return SocketStatus::failed;
    }
}

SocketResult failure(int error) {
    return {statusOf(error), error, 0};
}

SocketResult lastFailure() {
    return failure(WSAGetLastError());
}

SocketResult invalidUse() {
    return {SocketStatus::invalid, WSAEINVAL, 0};
}

// The library is started once for the process and never stopped, so that sockets work without a SocketLibrary
// held; a SocketLibrary adds counted starts of its own on top.
bool ensureStarted() {
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) {
        WSASetLastError(WSANOTINITIALISED);
    }
    return started;
}

sockaddr_in toSockaddr(const Ipv4Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    std::memcpy(&address.sin_addr, endpoint.address.bytes.data(), sizeof address.sin_addr);
    return address;
}

Ipv4Endpoint fromSockaddr(const sockaddr_in& address) {
    Ipv4Endpoint endpoint;
    std::memcpy(endpoint.address.bytes.data(), &address.sin_addr, sizeof address.sin_addr);
    endpoint.port = ntohs(address.sin_port);
    return endpoint;
}

bool setNoDelayOn(SOCKET socket, bool on) {
    const BOOL value = on ? TRUE : FALSE;
    return ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

bool setNonBlocking(SOCKET socket) {
    u_long on = 1;
    return ::ioctlsocket(socket, FIONBIO, &on) == 0;
}

bool setUninherited(SOCKET socket) {
    return SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0) != 0;
}

enum class Awaited : uint8_t { readable, writable };

// Waits for one socket with select, which has no limit on handle values on this platform; the time limit holds
// across the slices of a long wait. A limit too long for the clock waits for ever. A connect that failed shows in
// the exception set and counts as ready, so that its caller reads the error.
SocketResult awaitOne(SocketHandle handle, Awaited what, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    if (handle == noSocketHandle) {
        return invalidUse();
    }
    const SOCKET socket = socketOf(handle);
    const bool forever = timeout >= std::chrono::milliseconds{std::chrono::hours{24 * 365}};
    const auto deadline =
        Clock::now() + (forever ? std::chrono::milliseconds{0} : std::max(timeout, std::chrono::milliseconds::zero()));
    for (;;) {
        timeval slice{};
        timeval* limit = nullptr;
        if (!forever) {
            const auto left =
                std::max<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count(), 0);
            const int64_t sliceMs = std::min<int64_t>(left, INT_MAX);
            slice.tv_sec = static_cast<long>(sliceMs / 1000);
            slice.tv_usec = static_cast<long>(sliceMs % 1000 * 1000);
            limit = &slice;
        }
        fd_set ready;
        fd_set failed;
        FD_ZERO(&ready);
        FD_ZERO(&failed);
        FD_SET(socket, &ready);
        FD_SET(socket, &failed);
        const int count = what == Awaited::readable ? ::select(0, &ready, nullptr, &failed, limit)
                                                    : ::select(0, nullptr, &ready, &failed, limit);
        if (count > 0) {
            return {};
        }
        if (count == SOCKET_ERROR && WSAGetLastError() != WSAEINTR) {
            return lastFailure();
        }
        if (count == 0 && !forever && Clock::now() >= deadline) {
            return failure(WSAETIMEDOUT);
        }
    }
}

std::optional<Ipv4Endpoint> endpointFrom(int(WSAAPI* query)(SOCKET, sockaddr*, int*), SocketHandle handle) {
    if (handle == noSocketHandle) {
        return std::nullopt;
    }
    sockaddr_in address{};
    int length = sizeof address;
    if (query(socketOf(handle), reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET) {
        return std::nullopt;
    }
    return fromSockaddr(address);
}

}  // namespace

std::optional<Ipv4Address> resolveIpv4(std::string_view host) {
    if (host.empty() || host.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    if (host == "localhost") {
        return Ipv4Address::loopback();
    }
    if (!ensureStarted()) {
        return std::nullopt;
    }
    const std::string name(host);
    Ipv4Address result;
    if (::inet_pton(AF_INET, name.c_str(), result.bytes.data()) == 1) {
        return result;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    std::optional<Ipv4Address> address;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in ipv4{};
            std::memcpy(&ipv4, entry->ai_addr, sizeof ipv4);
            address = fromSockaddr(ipv4).address;
            break;
        }
    }
    ::freeaddrinfo(found);
    return address;
}

SocketLibrary::SocketLibrary() {
    WSADATA data{};
    const int error = WSAStartup(MAKEWORD(2, 2), &data);
    if (error != 0) {
        status_ = failure(error);
    }
}

SocketLibrary::~SocketLibrary() {
    if (status_.ok()) {
        WSACleanup();
    }
}

SocketResult Socket::close() {
    if (!isOpen()) {
        return invalidUse();
    }
    // The handle is gone after closesocket whatever it reports, so it is never closed twice.
    if (::closesocket(socketOf(release())) != 0) {
        return lastFailure();
    }
    return {};
}

SocketResult Socket::openTcp() {
    if (isOpen()) {
        return invalidUse();
    }
    if (!ensureStarted()) {
        return lastFailure();
    }
    const SOCKET socket =
        ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) {
        return lastFailure();
    }
    if (!setNonBlocking(socket)) {
        const SocketResult result = lastFailure();
        ::closesocket(socket);
        return result;
    }
    handle_ = static_cast<SocketHandle>(socket);
    return {};
}

SocketResult Socket::bind(const Ipv4Endpoint& local) {
    if (!isOpen()) {
        return invalidUse();
    }
    // No SO_REUSEADDR: here it would let a second listener take a port that is in use.
    const sockaddr_in address = toSockaddr(local);
    if (::bind(socketOf(handle_), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return lastFailure();
    }
    return {};
}

SocketResult Socket::listen(int backlog) {
    if (!isOpen()) {
        return invalidUse();
    }
    if (::listen(socketOf(handle_), backlog == maxBacklog ? SOMAXCONN : backlog) != 0) {
        return lastFailure();
    }
    return {};
}

SocketResult Socket::accept(Socket& client, Ipv4Endpoint* peer) {
    if (!isOpen() || client.isOpen()) {
        return invalidUse();
    }
    for (;;) {
        sockaddr_in address{};
        int length = sizeof address;
        const SOCKET socket = ::accept(socketOf(handle_), reinterpret_cast<sockaddr*>(&address), &length);
        if (socket == INVALID_SOCKET) {
            // A connection that died in the queue, or a network error on it, is no fault of the listener.
            const int error = WSAGetLastError();
            if (error == WSAEINTR || error == WSAECONNRESET || error == WSAECONNABORTED) {
                continue;
            }
            return failure(error);
        }
        // An accepted socket takes over the listener's event selection, which would signal the listener's
        // waits for the client's traffic; it is dropped, and the socket made non-blocking in its own right.
        ::WSAEventSelect(socket, nullptr, 0);
        if (!setNonBlocking(socket) || !setUninherited(socket)) {
            const SocketResult result = lastFailure();
            ::closesocket(socket);
            return result;
        }
        client = Socket(static_cast<SocketHandle>(socket));
        setNoDelayOn(socket, true);
        if (peer != nullptr) {
            *peer = address.sin_family == AF_INET ? fromSockaddr(address) : Ipv4Endpoint{};
        }
        return {};
    }
}

SocketResult Socket::connect(const Ipv4Endpoint& remote, std::chrono::milliseconds timeout) {
    if (!isOpen()) {
        if (SocketResult opened = openTcp(); !opened.ok()) {
            return opened;
        }
    }
    const sockaddr_in address = toSockaddr(remote);
    SocketResult result;
    if (::connect(socketOf(handle_), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK || error == WSAEINPROGRESS) {
            result = awaitOne(handle_, Awaited::writable, timeout);
            if (result.ok()) {
                int pending = 0;
                int length = sizeof pending;
                if (::getsockopt(socketOf(handle_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &length) !=
                    0) {
                    pending = WSAGetLastError();
                }
                result = failure(pending);
            }
        } else {
            result = failure(error);
        }
    }
    if (!result.ok()) {
        ::closesocket(socketOf(release()));
        return result;
    }
    setNoDelayOn(socketOf(handle_), true);
    return {};
}

SocketResult Socket::adoptConnected(uint64_t handleNumber) {
    if (isOpen() || handleNumber >= static_cast<uint64_t>(noSocketHandle)) {
        return invalidUse();
    }
    if (!ensureStarted()) {
        return lastFailure();
    }
    const auto socket = static_cast<SOCKET>(handleNumber);
    // Everything is checked before anything is changed, so that a refused handle is left as it was.
    int type = 0;
    int length = sizeof type;
    if (::getsockopt(socket, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) != 0) {
        return lastFailure();
    }
    if (type != SOCK_STREAM) {
        return failure(WSAEPROTOTYPE);
    }
    sockaddr_storage local{};
    length = sizeof local;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return lastFailure();
    }
    sockaddr_storage peer{};
    length = sizeof peer;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        return lastFailure();
    }
    DWORD handleFlags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(socket), &handleFlags) == 0) {
        return failure(static_cast<int>(GetLastError()));
    }
    if (!setUninherited(socket)) {
        return failure(static_cast<int>(GetLastError()));
    }
    // The earlier blocking mode cannot be read back on this platform; the inherit flag is restored when the mode
    // cannot be set.
    if (!setNonBlocking(socket)) {
        const SocketResult result = lastFailure();
        SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, handleFlags & HANDLE_FLAG_INHERIT);
        return result;
    }
    if (local.ss_family == AF_INET || local.ss_family == AF_INET6) {
        setNoDelayOn(socket, true);
    }
    handle_ = static_cast<SocketHandle>(socket);
    return {};
}

SocketResult Socket::send(const void* data, std::size_t size) {
    if (!isOpen()) {
        return invalidUse();
    }
    const int chunk = static_cast<int>(std::min(size, kLargestTransfer));
    for (;;) {
        const int sent = ::send(socketOf(handle_), static_cast<const char*>(data), chunk, 0);
        if (sent != SOCKET_ERROR) {
            return {SocketStatus::ok, 0, static_cast<std::size_t>(sent)};
        }
        if (WSAGetLastError() != WSAEINTR) {
            return lastFailure();
        }
    }
}

SocketResult Socket::receive(void* buffer, std::size_t size) {
    if (!isOpen()) {
        return invalidUse();
    }
    if (size == 0) {
        return {};
    }
    const int chunk = static_cast<int>(std::min(size, kLargestTransfer));
    for (;;) {
        const int received = ::recv(socketOf(handle_), static_cast<char*>(buffer), chunk, 0);
        if (received > 0) {
            return {SocketStatus::ok, 0, static_cast<std::size_t>(received)};
        }
        if (received == 0) {
            return {SocketStatus::closed, 0, 0};
        }
        if (WSAGetLastError() != WSAEINTR) {
            return lastFailure();
        }
    }
}

SocketResult Socket::shutdown(ShutdownMode mode) {
    if (!isOpen()) {
        return invalidUse();
    }
    const int how = mode == ShutdownMode::receive ? SD_RECEIVE : mode == ShutdownMode::send ? SD_SEND : SD_BOTH;
    if (::shutdown(socketOf(handle_), how) != 0) {
        return lastFailure();
    }
    return {};
}

SocketResult Socket::awaitWritable(std::chrono::milliseconds timeout) const {
    return awaitOne(handle_, Awaited::writable, timeout);
}

SocketResult Socket::awaitReadable(std::chrono::milliseconds timeout) const {
    return awaitOne(handle_, Awaited::readable, timeout);
}

SocketResult Socket::setNoDelay(bool on) {
    if (!isOpen()) {
        return invalidUse();
    }
    return setNoDelayOn(socketOf(handle_), on) ? SocketResult{} : lastFailure();
}

std::optional<Ipv4Endpoint> Socket::localEndpoint() const {
    return endpointFrom(&::getsockname, handle_);
}

std::optional<Ipv4Endpoint> Socket::peerEndpoint() const {
    return endpointFrom(&::getpeername, handle_);
}

}  // namespace os
