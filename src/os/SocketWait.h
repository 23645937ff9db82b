#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "os/Socket.h"

namespace os {

// What a wait asks of a socket, and what it found. Flags; combine with | and test with has().
enum class SocketEvents : uint8_t {
    none = 0,
    readable = 1,  // bytes to read, or a pending connection on a listener
    writable = 2,  // room to send; ask for it only while bytes are unsent, or the wait never blocks
    closed = 4,    // the peer ended its side or the connection is gone; always reported, never asked
    error = 8,     // the socket has an error pending or is no valid handle; always reported, never asked
    // Asked, never reported: the caller knows already that the peer has ended its side. closed then says only that
    // the connection is gone in both directions, so that a socket still written to such a peer waits for room
    // instead of being reported by every wait.
    peerEnded = 16,
};

constexpr SocketEvents operator|(SocketEvents a, SocketEvents b) {
    return static_cast<SocketEvents>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr SocketEvents operator&(SocketEvents a, SocketEvents b) {
    return static_cast<SocketEvents>(static_cast<uint8_t>(a) & static_cast<uint8_t>(b));
}
constexpr bool has(SocketEvents set, SocketEvents flag) {
    return (set & flag) != SocketEvents::none;
}

struct SocketWaitResult {
    SocketStatus status = SocketStatus::ok;  // ok, timedOut, or the failure of the wait itself
    int systemError = 0;
    bool woken = false;          // wake() was called since the previous wait; this wait consumed it
    std::size_t readyCount = 0;  // sockets whose events() are not none

    bool ok() const { return status == SocketStatus::ok; }
};

// One level-triggered wait over many sockets, with a time limit and a wake-up handle. Readiness that is not acted
// on is reported again by the next wait; a peer's close stays reported until the socket is closed. There is no
// limit on descriptor numbers.
//
// The owner thread calls clear, add, wait and events; any thread (and a POSIX signal handler) may call wake.
class SocketWait {
public:
    static constexpr std::chrono::milliseconds noTimeLimit = std::chrono::milliseconds::max();

    // Throws std::system_error when the wake-up handle cannot be created.
    SocketWait();
    ~SocketWait();
    SocketWait(const SocketWait&) = delete;
    SocketWait& operator=(const SocketWait&) = delete;

    // Forgets every socket added.
    void clear();

    // Adds a socket to the next waits and returns its index for events(). interest is readable, writable or both;
    // closed and error are reported whatever it is. The socket is borrowed and must stay open until clear() or
    // destruction; an empty socket is kept in the list and never reported.
    std::size_t add(const Socket& socket, SocketEvents interest);

    // Waits until a socket is ready, wake() is called, or timeout passes (noTimeLimit waits for ever; a negative
    // timeout only looks). A pending wake ends the wait at once and is consumed by it.
    SocketWaitResult wait(std::chrono::milliseconds timeout);

    // What the last wait found for the socket at index; none before the first wait.
    SocketEvents events(std::size_t index) const;

    // Ends the current or the next wait. Safe from any thread and from a POSIX signal handler.
    void wake() noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace os
