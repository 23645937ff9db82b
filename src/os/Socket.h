#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// IPv4 TCP sockets with portable results. Every socket that this layer opens, accepts or adopts is non-blocking and
// is not inherited by child processes; sends never raise a signal. Interrupted calls are retried inside.
namespace os {

// The platform's socket handle: a file descriptor on POSIX, a SOCKET on Windows. All ones means none.
using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle noSocketHandle = ~SocketHandle{0};

// What became of a socket operation, the same on every platform.
enum class SocketStatus : uint8_t {
    ok,
    wouldBlock,           // nothing can be moved or accepted now; wait and try again
    closed,               // the peer ended its side in order (a receive returned no bytes)
    reset,                // the peer reset the connection, or sending after it was shut
    aborted,              // the connection was aborted on this side
    refused,              // nobody listens at the address connected to
    timedOut,             // a connect or a wait ran out of time
    addressInUse,         // bind or listen: the port is taken
    addressNotAvailable,  // bind: the address is not one of this host's
    notConnected,         // the socket has no connection
    unreachable,          // no route to the network or host
    noResources,          // out of descriptors, buffers or memory
    invalid,              // no handle, not a socket of the right kind, or a bad argument
    failed,               // anything else; the system error says what
};

// A short fixed name of the status ("would block", "reset", ...), for log lines.
const char* socketStatusName(SocketStatus status);

struct SocketResult {
    SocketStatus status = SocketStatus::ok;
    int systemError = 0;    // the platform's error number (errno, WSAGetLastError) of a failure; 0 otherwise
    std::size_t bytes = 0;  // bytes sent or received

    bool ok() const { return status == SocketStatus::ok; }
};

struct Ipv4Address {
    std::array<uint8_t, 4> bytes{};  // in the order they are written: 127.0.0.1 is {127, 0, 0, 1}

    static constexpr Ipv4Address any() { return {}; }
    static constexpr Ipv4Address loopback() { return {{127, 0, 0, 1}}; }
    // "a.b.c.d" in decimal.
    std::string toString() const;
    friend bool operator==(const Ipv4Address&, const Ipv4Address&) = default;
};

struct Ipv4Endpoint {
    Ipv4Address address;
    uint16_t port = 0;  // host order
    friend bool operator==(const Ipv4Endpoint&, const Ipv4Endpoint&) = default;
};

// The IPv4 address of a host name or dotted text. "localhost" is 127.0.0.1 without a look-up; any other name is
// looked up (which may block). Nothing for an empty or unknown name: it never becomes the any-address.
std::optional<Ipv4Address> resolveIpv4(std::string_view host);

enum class ShutdownMode : uint8_t { receive, send, both };

// Keeps the platform's socket library started while it lives. Starts are counted, so each user may hold one;
// on POSIX there is nothing to start. A Socket does not need one to be held, but callers that report a failed
// start (Windows) can ask here.
class SocketLibrary {
public:
    SocketLibrary();
    ~SocketLibrary();
    SocketLibrary(const SocketLibrary&) = delete;
    SocketLibrary& operator=(const SocketLibrary&) = delete;

    // ok, or the failure of the start.
    SocketResult status() const { return status_; }

private:
    SocketResult status_;
};

// One owned socket handle. The operations are not synchronised: a socket is used by one thread at a time, except
// that shutdown may be called while another thread waits on the socket.
class Socket {
public:
    // The largest backlog the platform allows.
    static constexpr int maxBacklog = -1;

    Socket() = default;
    // Takes ownership of a handle as it is, changing none of its modes.
    explicit Socket(SocketHandle owned) noexcept : handle_(owned) {}
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool isOpen() const { return handle_ != noSocketHandle; }
    SocketHandle handle() const { return handle_; }
    // Gives up ownership; the socket is then empty.
    SocketHandle release() noexcept;

    // Closes the handle. The socket is empty afterwards even when the platform reports a failure; closing an
    // empty socket gives invalid.
    SocketResult close();

    // Creates an IPv4 stream socket. invalid when this one is already open.
    SocketResult openTcp();

    // Binds an open socket. On POSIX a listener sets SO_REUSEADDR first, so that a restarted server gets its
    // port back while old connections linger; Windows would share a busy port with it and does not.
    SocketResult bind(const Ipv4Endpoint& local);

    // Starts listening on a bound socket. Another process that bound the same port before us makes this fail
    // with addressInUse: take a fresh socket for the next port.
    SocketResult listen(int backlog = maxBacklog);

    // openTcp, bind and listen in one. On failure the socket is closed again.
    SocketResult listenTcp(const Ipv4Endpoint& local, int backlog = maxBacklog);

    // Takes the next pending connection of a listener into client (which must be empty) and sets TCP_NODELAY on
    // it. Connections that were aborted while queued are passed over. wouldBlock when none is pending,
    // noResources when the process is out of descriptors. peer, when given, receives the client's address.
    SocketResult accept(Socket& client, Ipv4Endpoint* peer = nullptr);

    // Connects to remote, opening a TCP socket first when this one is empty, and waits at most timeout for the
    // connection. Sets TCP_NODELAY. On failure the socket is closed.
    SocketResult connect(const Ipv4Endpoint& remote, std::chrono::milliseconds timeout);

    // Takes over a handle that the host passed as a number (a socket inherited or created elsewhere). It must fit
    // the handle type and be a connected stream socket, TCP or local; it becomes non-blocking and not inherited,
    // and a TCP socket gets TCP_NODELAY. On failure (invalid, notConnected) the handle is left as it was and
    // this socket stays empty. invalid also when this socket is already open.
    SocketResult adoptConnected(uint64_t handleNumber);

    // Sends at most size bytes without blocking; result.bytes says how many were taken. A peer that is gone gives
    // reset (never a signal).
    SocketResult send(const void* data, std::size_t size);

    // Receives at most size bytes without blocking. closed when the peer ended its side; wouldBlock when nothing
    // is there yet. A size of 0 reads nothing and gives ok.
    SocketResult receive(void* buffer, std::size_t size);

    SocketResult shutdown(ShutdownMode mode = ShutdownMode::both);

    // Waits until the socket can take more bytes (writable) or has bytes, a close or an error to read (readable).
    // ok when it can, timedOut when it could not within timeout. Used where one socket is waited on alone.
    SocketResult awaitWritable(std::chrono::milliseconds timeout) const;
    SocketResult awaitReadable(std::chrono::milliseconds timeout) const;

    SocketResult setNoDelay(bool on);

    // The local and remote address of an IPv4 socket; nothing when there is none (not bound, a local socket).
    std::optional<Ipv4Endpoint> localEndpoint() const;
    std::optional<Ipv4Endpoint> peerEndpoint() const;

private:
    SocketHandle handle_ = noSocketHandle;
};

}  // namespace os
