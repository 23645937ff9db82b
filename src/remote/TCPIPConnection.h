#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "os/Socket.h"
#include "remote/Wire.h"

namespace nubix {

// One TCP connection of the remote debug server: a listener, an accepted client or an outgoing connection. Every
// message travels as a u32 little-endian length and that many payload bytes. Sockets never block: reading takes
// what has arrived and keeps a partial frame; sending hands the socket what it takes now and queues the rest, which
// the thread that waits on the sockets sends as the socket takes it.
class TCPIPConnection {
public:
    // The result of reading what has arrived.
    enum class ReadStatus { open, closed, failed, tooLarge };
    // The result of a send.
    enum class SendStatus {
        sent,    // the socket took the whole frame
        queued,  // the rest of the frame waits in the queue
        full,    // the queue would pass kQueueLimit; nothing of the frame was sent or queued
        failed,  // the socket failed (logged); the connection is unusable
    };

    // The most bytes that may wait to be sent: a reply of the largest size and a margin for the callbacks beside it.
    static constexpr uint64_t kQueueLimit = kWireBound + kFrameSlack;

    // A listener on the first port of [startPort, endPort] that can be had, or null (logged). Ports outside 1 to
    // 65535 are never tried. "localhost" is 127.0.0.1; an empty or unknown host fails.
    static std::unique_ptr<TCPIPConnection> createListener(const std::string& host, uint32_t startPort,
                                                           uint32_t endPort);

    explicit TCPIPConnection(os::Socket socket, uint32_t port = 0, uint32_t id = 0);
    ~TCPIPConnection();
    TCPIPConnection(const TCPIPConnection&) = delete;
    TCPIPConnection& operator=(const TCPIPConnection&) = delete;

    // The next pending client of a listener with the next channel id of the process, or null; status says why
    // (wouldBlock when nobody is waiting).
    std::unique_ptr<TCPIPConnection> accept(os::SocketStatus& status);

    // Hands every complete payload to deliver, in order: first those that an earlier call left undelivered, then
    // those that the socket holds now. The span is valid during the call. deliver returns false to stop delivering;
    // the frames after it wait for the next call. A frame longer than the bound plus its slack gives tooLarge.
    ReadStatus readAvailable(const std::function<bool(std::span<const uint8_t>)>& deliver);
    // True while part of a frame has arrived and the rest has not.
    bool insideFrame() const { return begin_ != end_ && !holdsFrame(); }
    // True while a whole frame that has arrived waits for delivery.
    bool holdsFrame() const;
    // When the last byte arrived.
    std::chrono::steady_clock::time_point lastByte() const { return lastByte_; }
    // Counts a frame's silence from now on: reading resumes after a pause in which the client was not read.
    void restartFrameClock();

    // Sends one framed message (length included) after those that wait, never blocking: while none waits, the
    // socket takes what it can now, and the rest waits in the queue (moved, not copied). Any thread; whole messages
    // never interleave.
    SendStatus send(FramedBytes frame);
    // Sends what the socket takes of the queue now. False when the socket failed (logged). Called by the thread that
    // waits on the sockets when the socket can take more, so that the queue empties only on that thread.
    bool flush();
    // True while bytes wait to be sent. Any thread.
    bool hasQueued() const { return queuedBytes_.load(std::memory_order_acquire) != 0; }
    // When a byte of the queue last left, or the queue began to fill when none has left since. Any thread.
    std::chrono::steady_clock::time_point sendProgress() const;

    // Shuts the socket down in both directions once and drops what waits to be sent; safe while another thread
    // waits on the socket.
    void shutdown();

    const os::Socket& socket() const { return socket_; }
    uint32_t port() const { return port_; }
    uint32_t id() const { return id_; }

private:
    void growFor(size_t frameBytes);
    // Sends the queue's front frames as far as the socket takes them; sendMutex_ held.
    SendStatus sendLocked();

    os::Socket socket_;
    uint32_t port_;
    uint32_t id_;
    mutable std::mutex sendMutex_;  // guards sends on socket_, queue_ and sendProgress_
    // Frames in the order they leave; the front one may be partly sent already.
    std::deque<FramedBytes> queue_;
    std::atomic<uint64_t> queuedBytes_{0};  // bytes in queue_ not yet sent; written under sendMutex_
    std::chrono::steady_clock::time_point sendProgress_{};
    std::mutex shutdownMutex_;  // guards shutDown_
    bool shutDown_ = false;
    // Received bytes not yet delivered are in_[begin_, end_). Grows as a large frame arrives and is given back
    // after it; touched only by the receiving thread.
    std::vector<uint8_t> in_;
    size_t begin_ = 0;
    size_t end_ = 0;
    std::chrono::steady_clock::time_point lastByte_{};
};

}  // namespace nubix
