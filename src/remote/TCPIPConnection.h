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
#include "remote/BufferBudget.h"
#include "remote/Wire.h"

namespace nubix {

// One TCP connection of the remote debug server: a listener, an accepted client or an outgoing connection. Every
// message travels as a u32 little-endian length and that many payload bytes. Sockets never block: reading takes
// what has arrived and keeps a partial frame; sending hands the socket what it takes now and queues the rest, which
// the thread that waits on the sockets sends as the socket takes it.
//
// With a budget, what the connection holds for its client counts in it: the receive buffer beyond its first
// kInitialBuffer bytes, reserved for a whole frame as soon as its length is known, and every byte that waits to be
// sent. A frame or a reply that finds no room waits for it (waitsForBudget); the budget grants it in its turn.
class TCPIPConnection final : public BudgetWaiter {
public:
    // The result of reading what has arrived.
    enum class ReadStatus { open, closed, failed, tooLarge };
    // What the receiver of a frame asks next.
    enum class Delivery {
        next,   // the frame is done with: deliver the next one
        stop,   // the frame is done with; the next ones wait for the next call
        again,  // the frame waits, whole, and is delivered again by a later call
    };
    // The result of a send.
    enum class SendStatus {
        sent,        // the socket took the whole frame
        queued,      // the rest of the frame waits in the queue
        full,        // the queue would pass kQueueLimit; nothing of the frame was sent or queued
        overBudget,  // what would wait passes the budget's hard bound; the frame is lost and the stream broken
        failed,      // the socket failed (logged); the connection is unusable
    };

    // The most bytes that may wait to be sent: a reply of the largest size and a margin for the callbacks beside it.
    static constexpr uint64_t kQueueLimit = kWireBound + kFrameSlack;
    // The receive buffer that a connection has without asking the budget: room for every small frame.
    static constexpr size_t kInitialBuffer = 16 * 1024;
    // A reply up to this size needs no reservation: a channel is not read while its replies wait, so that it holds at
    // most one such reply beyond the budget.
    static constexpr uint64_t kSmallReply = 64 * 1024;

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

    // Counts what the connection holds in budget from now on; null counts nothing. Before the first read and send.
    // The budget must outlive the connection, or the connection leave it first (leaveBudget).
    void setBudget(BufferBudget* budget) { budget_ = budget; }
    // Gives back all that the connection holds in its budget and counts nothing from then on. Any thread.
    void leaveBudget();
    // True while a frame or a reply waits for room in the budget: the connection is not to be read meanwhile.
    bool waitsForBudget() const { return waitsForBudget_; }
    // Reserves room for a reply of bytes that the frame being delivered will send, from the thread that reads. True
    // when it may be sent (a small reply always may); false when it waits for room: the caller then makes the frame
    // wait too (Delivery::again), and the frame is delivered again once the room has been granted. A frame that holds
    // room in the budget itself never waits: its reply is charged as it is sent.
    bool reserveReply(uint64_t bytes);
    // Gives back what reserveReply set aside and the sends since did not take.
    void releaseReplyCredit();

    // Hands every complete payload to deliver, in order: first those that an earlier call left undelivered, then
    // those that the socket holds now. The span is valid during the call; deliver says what comes next. A frame
    // longer than the bound plus its slack gives tooLarge. A frame larger than the buffer that the budget has no
    // room for ends the call, open, with waitsForBudget.
    ReadStatus readAvailable(const std::function<Delivery(std::span<const uint8_t>)>& deliver);
    // True while part of a frame has arrived and the rest has not.
    bool insideFrame() const { return begin_ != end_ && !holdsFrame(); }
    // True while a whole frame that has arrived waits for delivery.
    bool holdsFrame() const;
    // When the last byte arrived.
    std::chrono::steady_clock::time_point lastByte() const { return lastByte_; }
    // True while the frame that is arriving holds room in the budget beyond the initial buffer.
    bool holdsFrameRoom() const { return receiveHeld_ != 0 && insideFrame(); }
    // Since when the frame that is arriving has been read: its first bytes came, or reading resumed after a pause.
    std::chrono::steady_clock::time_point frameSince() const { return frameSince_; }
    // Counts a frame's silence, and its time of arrival, from now on: reading resumes after a pause in which the
    // client was not read.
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
    // How many bytes have left the queue in all. Any thread.
    uint64_t bytesSent() const;

    // Shuts the socket down in both directions once and drops what waits to be sent; safe while another thread
    // waits on the socket.
    void shutdown();

    const os::Socket& socket() const { return socket_; }
    uint32_t port() const { return port_; }
    uint32_t id() const { return id_; }

private:
    void granted() override;
    void growFor(size_t frameBytes);
    // True when the buffer may hold frameBytes: reserved in the budget when it is larger than the initial buffer.
    bool roomFor(size_t frameBytes);
    // Gives the receive buffer back when it grew beyond its initial size, and its room in the budget with it.
    void shrinkBuffer();
    // Sends the queue's front frames as far as the socket takes them; sendMutex_ held.
    SendStatus sendLocked();
    // Holds bytes that are to wait in the queue: from the reply credit first, then charged. sendMutex_ held.
    bool holdQueued(uint64_t bytes);
    // Empties the queue and gives its bytes back to the budget; sendMutex_ held.
    void dropQueue();

    os::Socket socket_;
    uint32_t port_;
    uint32_t id_;
    mutable std::mutex sendMutex_;  // guards sends on socket_, queue_, sendProgress_, sent_, budget_, replyCredit_
    // Frames in the order they leave; the front one may be partly sent already.
    std::deque<FramedBytes> queue_;
    std::atomic<uint64_t> queuedBytes_{
        0};  // bytes in queue_ not yet sent, all held in budget_; written under sendMutex_
    std::chrono::steady_clock::time_point sendProgress_{};
    uint64_t sent_ = 0;
    BufferBudget* budget_ = nullptr;
    uint64_t replyCredit_ = 0;  // reserved for the reply being made and not yet queued
    // Touched only by the receiving thread:
    bool waitsForBudget_ = false;
    uint64_t receiveHeld_ = 0;  // held in budget_ for the receive buffer beyond kInitialBuffer
    std::mutex shutdownMutex_;  // guards shutDown_
    bool shutDown_ = false;
    // Received bytes not yet delivered are in_[begin_, end_). Made as large as a large frame once its length is known
    // and given back after it; touched only by the receiving thread.
    WireBytes in_;
    size_t begin_ = 0;
    size_t end_ = 0;
    std::chrono::steady_clock::time_point lastByte_{};
    std::chrono::steady_clock::time_point frameSince_{};
};

}  // namespace nubix
