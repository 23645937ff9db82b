/*
 * Implements the non-blocking IPv4 TCP socket operations with POSIX calls and turns errno into the
 * portable status values. The methods check the handle first and then make their system call; a
 * failed call goes through lastFailure, which reads errno, so nothing may run in between that
 * could change it. Connecting and the two await methods share one poll loop that holds a deadline,
 * while sending, receiving and accepting return at once when nothing can be moved. A descriptor
 * lives in handle_ from the moment it is opened, accepted or adopted until release empties it,
 * which happens before the system close so that no descriptor is closed twice.
 */
#include "os/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace os {
namespace {

// Descriptors were widened from non-negative ints, so narrowing gives back the same number.
int fdOf(SocketHandle handle) {
    return static_cast<int>(handle);
}

// Zero maps to ok on purpose: connect passes on the value of SO_ERROR, where 0 means that the
// connection stands.
SocketStatus statusOf(int error) {
    switch (error) {
    case 0:
        return SocketStatus::ok;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two numbers differ, since equal case labels in one switch do not
    // compile.
    case EWOULDBLOCK:
#endif
    case EINPROGRESS:
    case EALREADY:
        return SocketStatus::wouldBlock;
    case ECONNRESET:
    case EPIPE:
        return SocketStatus::reset;
    case ECONNABORTED:
        return SocketStatus::aborted;
    case ECONNREFUSED:
        return SocketStatus::refused;
    case ETIMEDOUT:
        return SocketStatus::timedOut;
    case EADDRINUSE:
        return SocketStatus::addressInUse;
    case EADDRNOTAVAIL:
        return SocketStatus::addressNotAvailable;
    case ENOTCONN:
        return SocketStatus::notConnected;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
        return SocketStatus::unreachable;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return SocketStatus::noResources;
    case EBADF:
    case ENOTSOCK:
    case EINVAL:
    case EFAULT:
    case EOPNOTSUPP:
    case EAFNOSUPPORT:
    case EPROTOTYPE:
        return SocketStatus::invalid;
    default:
        return SocketStatus::failed;
    }
}

SocketResult failure(int error) {
    return {statusOf(error), error, 0};
}

// Call it directly after the failed system call: a later call, even a successful one, may
// overwrite errno.
SocketResult lastFailure() {
    return failure(errno);
}

// For misuse found before any system call; errno says nothing then, so EINVAL is supplied.
SocketResult invalidUse() {
    return {SocketStatus::invalid, EINVAL, 0};
}

// Only the port is swapped to network order. The address bytes are stored in the order they are
// written, which is network order already, so they are copied as they are.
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

bool setNoDelayOn(int fd, bool on) {
    const int value = on ? 1 : 0;
    return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0;
}

// Waits for one descriptor; the time limit holds across interruptions. A limit too long for the clock waits for
// ever.
SocketResult awaitOne(int fd, short events, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    // poll would pass over a negative descriptor and sleep for the whole limit, so an empty socket
    // is turned away here.
    if (fd < 0) {
        return invalidUse();
    }
    const bool forever = timeout >= std::chrono::milliseconds{std::chrono::hours{24 * 365}};
    // max() turns a negative timeout into a deadline of now, which still gives one poll that only
    // looks.
    const auto deadline =
        Clock::now() + (forever ? std::chrono::milliseconds{0} : std::max(timeout, std::chrono::milliseconds::zero()));
    for (;;) {
        int waitMs = -1;
        if (!forever) {
            // Rounded up, since 0.4 ms cut down to 0 would make poll return at once and the loop
            // spin until the deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // poll takes an int, so a long wait is done in pieces: 30 days are 2,592,000,000 ms,
            // of which the first poll waits at most 2,147,483,647 and a later round the rest.
            waitMs = static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
        }
        pollfd entry{fd, events, 0};
        const int count = ::poll(&entry, 1, waitMs);
        if (count > 0) {
            // An error or a hang-up also counts as ready: the caller learns of it from its next
            // operation on the socket. Only a descriptor that is not open fails the wait.
            return (entry.revents & POLLNVAL) != 0 ? failure(EBADF) : SocketResult{};
        }
        if (count < 0 && errno != EINTR) {
            return lastFailure();
        }
        // poll returning 0 is not enough to give up, because it may have ended only one piece of a
        // longer wait.
        if (count == 0 && !forever && Clock::now() >= deadline) {
            return failure(ETIMEDOUT);
        }
    }
}

// query is getsockname or getpeername, which have the same signature.
std::optional<Ipv4Endpoint> endpointFrom(int (*query)(int, sockaddr*, socklen_t*), SocketHandle handle) {
    if (handle == noSocketHandle) {
        return std::nullopt;
    }
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // A socket of another family can answer the query successfully, so the family is checked
    // before the bytes are read as an IPv4 address.
    if (query(fdOf(handle), reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET) {
        return std::nullopt;
    }
    return fromSockaddr(address);
}

}  // namespace

std::optional<Ipv4Address> resolveIpv4(std::string_view host) {
    // The C functions below stop at a null character, so "a\0b" would be looked up as "a"; such a
    // name is refused instead.
    if (host.empty() || host.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    if (host == "localhost") {
        return Ipv4Address::loopback();
    }
    const std::string name(host);
    Ipv4Address result;
    if (::inet_pton(AF_INET, name.c_str(), result.bytes.data()) == 1) {
        return result;
    }
    addrinfo hints{};
    // Restricts the answer to IPv4, and the socket type keeps an address from being listed once
    // per type.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    // Takes the first usable entry as a copy, so it outlives the list freed below. It stays empty
    // when no entry fits.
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

// Nothing is started here, so status_ keeps its default, ok.
SocketLibrary::SocketLibrary() = default;
SocketLibrary::~SocketLibrary() = default;

SocketResult Socket::close() {
    if (!isOpen()) {
        return invalidUse();
    }
    // The descriptor is gone after close even when it reports EINTR, so it is never closed twice.
    if (::close(fdOf(release())) != 0 && errno != EINTR) {
        return lastFailure();
    }
    return {};
}

SocketResult Socket::openTcp() {
    if (isOpen()) {
        return invalidUse();
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        return lastFailure();
    }
    handle_ = static_cast<SocketHandle>(fd);
    return {};
}

SocketResult Socket::bind(const Ipv4Endpoint& local) {
    if (!isOpen()) {
        return invalidUse();
    }
    const int reuse = 1;
    // Has to come before the system's bind, which is where the option is looked at.
    if (::setsockopt(fdOf(handle_), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) {
        return lastFailure();
    }
    const sockaddr_in address = toSockaddr(local);
    if (::bind(fdOf(handle_), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return lastFailure();
    }
    return {};
}

SocketResult Socket::listen(int backlog) {
    if (!isOpen()) {
        return invalidUse();
    }
    if (::listen(fdOf(handle_), backlog == maxBacklog ? SOMAXCONN : backlog) != 0) {
        return lastFailure();
    }
    return {};
}

SocketResult Socket::accept(Socket& client, Ipv4Endpoint* peer) {
    // A client that is already open is refused before a connection is taken from the queue.
    if (!isOpen() || client.isOpen()) {
        return invalidUse();
    }
    for (;;) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        const int fd =
            ::accept4(fdOf(handle_), reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // A connection that died in the queue, or a network error on it, is no fault of the listener.
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) {
                // Goes on to the next queued connection. On a non-blocking listener the loop ends
                // with wouldBlock once the queue is empty.
                continue;
            }
            return lastFailure();
        }
        // Ownership passes to client at once, so the steps after it cannot leak the descriptor.
        client = Socket(static_cast<SocketHandle>(fd));
        // The result is ignored: without the option the connection still works, only small sends
        // may be delayed.
        setNoDelayOn(fd, true);
        if (peer != nullptr) {
            *peer = address.sin_family == AF_INET ? fromSockaddr(address) : Ipv4Endpoint{};
        }
        return {};
    }
}

// A socket that was open before the call is closed on failure too, so a retry starts with a new
// one.
SocketResult Socket::connect(const Ipv4Endpoint& remote, std::chrono::milliseconds timeout) {
    if (!isOpen()) {
        if (SocketResult opened = openTcp(); !opened.ok()) {
            return opened;
        }
    }
    const sockaddr_in address = toSockaddr(remote);
    SocketResult result;
    if (::connect(fdOf(handle_), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // An interrupted connect goes on in the background, like a non-blocking one.
        if (errno == EINPROGRESS || errno == EINTR) {
            // Writable only says that the attempt has ended, well or badly; SO_ERROR then tells
            // which.
            result = awaitOne(fdOf(handle_), POLLOUT, timeout);
            if (result.ok()) {
                int error = 0;
                socklen_t length = sizeof error;
                if (::getsockopt(fdOf(handle_), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                    error = errno;
                }
                // An error of 0 makes this an ok result, while ECONNREFUSED makes it refused.
                result = failure(error);
            }
        } else {
            result = lastFailure();
        }
    }
    // The failure is already stored in result, so the close below may change errno freely.
    if (!result.ok()) {
        ::close(fdOf(release()));
        return result;
    }
    setNoDelayOn(fdOf(handle_), true);
    return {};
}

SocketResult Socket::adoptConnected(uint64_t handleNumber) {
    // The range is checked before narrowing: 4294967297 (2^32 + 1) would otherwise become
    // descriptor 1 and take over an unrelated file.
    if (isOpen() || handleNumber > static_cast<uint64_t>(INT_MAX)) {
        return invalidUse();
    }
    const int fd = static_cast<int>(handleNumber);
    // From here to the peer check the handle is only inspected, so a refusal leaves it unchanged
    // and still the caller's.
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return lastFailure();
    }
    if (!S_ISSOCK(status.st_mode)) {
        return failure(ENOTSOCK);
    }
    int type = 0;
    int domain = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0) {
        return lastFailure();
    }
    // getsockopt writes the length back, so it is set anew before each use.
    length = sizeof domain;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0) {
        return lastFailure();
    }
    if (type != SOCK_STREAM) {
        return failure(EPROTOTYPE);
    }
    sockaddr_storage peer{};
    length = sizeof peer;
    // Serves only as a test for a connection: without one it fails with ENOTCONN, which gives
    // notConnected. The address itself is not used.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        return lastFailure();
    }
    // Both sets of flags are read before either is changed, so that a failed read leaves nothing
    // to undo.
    const int statusFlags = ::fcntl(fd, F_GETFL);
    const int descriptorFlags = ::fcntl(fd, F_GETFD);
    if (statusFlags < 0 || descriptorFlags < 0 || ::fcntl(fd, F_SETFL, statusFlags | O_NONBLOCK) != 0) {
        return lastFailure();
    }
    if (::fcntl(fd, F_SETFD, descriptorFlags | FD_CLOEXEC) != 0) {
        // Saved before the non-blocking mode is undone, since that call may overwrite errno.
        const SocketResult result = lastFailure();
        ::fcntl(fd, F_SETFL, statusFlags);
        return result;
    }
    // A local socket has no TCP options, so it is left out.
    if (domain == AF_INET || domain == AF_INET6) {
        setNoDelayOn(fd, true);
    }
    // Ownership is taken last; until here a failure leaves this socket empty.
    handle_ = static_cast<SocketHandle>(fd);
    return {};
}

SocketResult Socket::send(const void* data, std::size_t size) {
    if (!isOpen()) {
        return invalidUse();
    }
    for (;;) {
        // MSG_NOSIGNAL turns the signal for a lost peer into EPIPE, reported as reset.
        // MSG_DONTWAIT keeps the call from blocking even on a handle whose own mode is blocking,
        // as one given to the constructor may be.
        const ssize_t sent = ::send(fdOf(handle_), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            // May be less than size; the caller sends the rest later.
            return {SocketStatus::ok, 0, static_cast<std::size_t>(sent)};
        }
        if (errno != EINTR) {
            return lastFailure();
        }
    }
}

SocketResult Socket::receive(void* buffer, std::size_t size) {
    if (!isOpen()) {
        return invalidUse();
    }
    // recv returns 0 for an empty buffer as well, which would be mistaken below for the peer's
    // close.
    if (size == 0) {
        return {};
    }
    for (;;) {
        const ssize_t received = ::recv(fdOf(handle_), buffer, size, MSG_DONTWAIT);
        if (received > 0) {
            return {SocketStatus::ok, 0, static_cast<std::size_t>(received)};
        }
        if (received == 0) {
            return {SocketStatus::closed, 0, 0};
        }
        if (errno != EINTR) {
            return lastFailure();
        }
    }
}

SocketResult Socket::shutdown(ShutdownMode mode) {
    if (!isOpen()) {
        return invalidUse();
    }
    const int how = mode == ShutdownMode::receive ? SHUT_RD : mode == ShutdownMode::send ? SHUT_WR : SHUT_RDWR;
    if (::shutdown(fdOf(handle_), how) != 0) {
        return lastFailure();
    }
    return {};
}

SocketResult Socket::awaitWritable(std::chrono::milliseconds timeout) const {
    return awaitOne(isOpen() ? fdOf(handle_) : -1, POLLOUT, timeout);
}

SocketResult Socket::awaitReadable(std::chrono::milliseconds timeout) const {
    // POLLRDHUP also ends the wait when the peer has shut its sending side.
    return awaitOne(isOpen() ? fdOf(handle_) : -1, POLLIN | POLLRDHUP, timeout);
}

SocketResult Socket::setNoDelay(bool on) {
    if (!isOpen()) {
        return invalidUse();
    }
    return setNoDelayOn(fdOf(handle_), on) ? SocketResult{} : lastFailure();
}

std::optional<Ipv4Endpoint> Socket::localEndpoint() const {
    return endpointFrom(&::getsockname, handle_);
}

std::optional<Ipv4Endpoint> Socket::peerEndpoint() const {
    return endpointFrom(&::getpeername, handle_);
}

}  // namespace os
