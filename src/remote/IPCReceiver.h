#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "remote/BufferBudget.h"
#include "remote/Channel.h"

namespace os {
class SocketWait;
enum class SocketEvents : uint8_t;
}  // namespace os

namespace nubix {

class TCPIPConnection;
class IPCReceiver;

// Told of channels that come and go. Called on the receiver thread.
class IUpdateConnectionCB {
public:
    virtual ~IUpdateConnectionCB() = default;
    virtual void connected(const std::shared_ptr<IChannel>& channel) = 0;
    virtual void disconnected(const std::shared_ptr<IChannel>& channel) = 0;
};

// Given every message of every channel, in order. Called on the receiver thread.
class IReceiveMessageCB {
public:
    virtual ~IReceiveMessageCB() = default;
    virtual void message(const std::shared_ptr<IChannel>& channel, std::span<const uint8_t> payload) = 0;
};

// What the server holds for all its clients at most, unless SERVER_VEPU_BUFFER_LIMIT says otherwise: room for a few
// frames of the largest size.
inline constexpr uint64_t kDefaultBufferLimit = uint64_t{256} << 20;
// A client that sends nothing more of a frame for this long is dropped; an idle one stays. While others wait for room
// in the budget, a frame that holds room must also arrive whole within this long.
inline constexpr std::chrono::milliseconds kFrameStallLimit{30000};

// Greeting words sent right after accepting a client.
inline constexpr uint32_t kGreetingAccepted = 123456;
inline constexpr uint32_t kGreetingRefused = 123457;
// Channels beyond this many are refused.
inline constexpr size_t kChannelLimit = 1024;

// The channel of one accepted client.
class ChannelInfo final : public IChannel {
public:
    ChannelInfo(std::unique_ptr<TCPIPConnection> connection, IPCReceiver& receiver);
    ~ChannelInfo() override;

    uint32_t id() const override;
    uint32_t version() const override { return version_.load(std::memory_order_acquire); }
    void setVersion(uint32_t version) override { version_.store(version, std::memory_order_release); }
    IRequestServer* handler() const override { return handler_; }
    void setHandler(IRequestServer* handler) override { handler_ = handler; }
    bool send(WireWriter& message) override;
    bool reserveReply(uint64_t bytes) override;
    void disconnect() override;
    bool isDisconnected() const override { return disconnected_.load(std::memory_order_acquire); }

    TCPIPConnection& connection() { return *connection_; }
    // Marks the channel disconnected and shuts its socket down at once, dropping what waits to be sent, without
    // waking the receiver. True the first time.
    bool markDisconnected();
    // Shuts the channel down at once, as markDisconnected does, and has the receiver announce and drop it.
    void close();
    // The client has ended its sending: it sends nothing after what its socket holds, and still reads. Set and read
    // on the receiver thread.
    bool peerEnded() const { return peerEnded_; }
    void setPeerEnded() { peerEnded_ = true; }
    // Whether reserveReply made the call last dispatched wait for a large reply's turn; cleared as the call is
    // dispatched again. Receiver thread only.
    bool waitsForLargeReplyTurn() const { return waitsForLargeReplyTurn_; }
    void clearWaitForLargeReplyTurn() { waitsForLargeReplyTurn_ = false; }

private:
    // Marks the channel disconnected; true the first time.
    bool setDisconnected();

    std::unique_ptr<TCPIPConnection> connection_;
    IPCReceiver& receiver_;
    std::atomic<uint32_t> version_{0};
    IRequestServer* handler_ = nullptr;
    std::atomic<bool> disconnected_{false};
    bool peerEnded_ = false;
    bool waitsForLargeReplyTurn_ = false;  // receiver thread only
};

// Owns the listener and every accepted client, on one thread "CV VEPU Server": accepts, greets or refuses, reads
// framed messages and reports messages, connects and disconnects through the two callbacks. Channels that another
// thread disconnects are announced and dropped by this thread.
class IPCReceiver {
public:
    // sendStallLimit: how long bytes may wait for a client that takes none of them before its channel is dropped.
    // bufferLimit: what the frames being received and the bytes waiting to be sent may hold for all channels
    // together; replies and callbacks that must be held at once may pass it by one frame of the largest size.
    // frameStallLimit: how long a frame may go without a byte, or, while others wait for the room that it holds,
    // take to arrive, before its channel is dropped.
    IPCReceiver(std::chrono::milliseconds sendStallLimit, uint64_t bufferLimit = kDefaultBufferLimit,
                std::chrono::milliseconds frameStallLimit = kFrameStallLimit);
    ~IPCReceiver();
    IPCReceiver(const IPCReceiver&) = delete;
    IPCReceiver& operator=(const IPCReceiver&) = delete;

    bool initialize(std::unique_ptr<TCPIPConnection> listener);
    void setReceiveCallback(IReceiveMessageCB* callback) { receiveCB_ = callback; }
    void setUpdateCallback(IUpdateConnectionCB* callback) { updateCB_ = callback; }
    // Starts the thread. False when it cannot be started.
    bool start();
    // Shuts every channel down, joins the thread, and closes the listener and the channels.
    bool stop();
    // Sends to one channel, or with none to every bound channel.
    bool send(WireWriter& message, IChannel* channel);
    void setAccepting(bool on);
    uint32_t listenerPort() const;
    // Wakes the thread so that it notices a disconnected channel.
    void wake();
    // What the channels hold in all, and the budget they hold it in.
    const BufferBudget& budget() const { return budget_; }
    // Whether a call that reserves room for a large reply may be served now: in the second round of a pass, once,
    // so that the small calls of other channels wait behind one large reply's work, not behind many. Receiver
    // thread, during a dispatch; true marks the pass as having served one.
    bool takeLargeReplyTurn() { return !std::exchange(largeReplyServed_, true); }
    // Whether a call that asks for the turn would be refused now. Receiver thread only.
    bool largeReplyTurnTaken() const { return largeReplyServed_; }
    // Gives the turn back: the call that took it waits for room in the budget after all.
    void returnLargeReplyTurn() { largeReplyServed_ = false; }

private:
    void run();
    void pass();
    void acceptOne();
    // Sends, reads or drops one channel after a wait that found events on it.
    void serve(const std::shared_ptr<ChannelInfo>& channel, os::SocketEvents events);
    void drop(const std::shared_ptr<ChannelInfo>& channel);
    void dropAll();
    // Drops the channels whose bytes have waited for the stall limit and still find no taker, and those whose frame
    // is overdue (frameDeadline).
    void dropStalled(const std::vector<std::shared_ptr<ChannelInfo>>& channels);
    // When the frame that is arriving on connection is overdue: frameStallLimit_ after its last byte, and, while
    // others wait for room in the budget (since othersWait) and the frame holds room, frameStallLimit_ after it
    // began to arrive or the waiting began, whichever is later. Else a frame that holds room could keep it for
    // good, one byte at a time, while every channel that needs room waits.
    std::chrono::steady_clock::time_point frameDeadline(
        const TCPIPConnection& connection, std::optional<std::chrono::steady_clock::time_point> othersWait) const;

    std::unique_ptr<TCPIPConnection> listener_;
    IReceiveMessageCB* receiveCB_ = nullptr;
    IUpdateConnectionCB* updateCB_ = nullptr;
    std::chrono::milliseconds sendStallLimit_;
    std::chrono::milliseconds frameStallLimit_;
    BufferBudget budget_;  // a channel's connection leaves it when the channel is dropped, before the receiver ends
    std::unique_ptr<os::SocketWait> wait_;
    std::mutex channelsMutex_;  // guards channels_; never held during a dispatch or a send
    std::vector<std::shared_ptr<ChannelInfo>> channels_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> accepting_{false};
    bool largeReplyServed_ = false;  // receiver thread only: no large reply may be made in this round of the pass
    size_t firstServed_ = 0;         // receiver thread only: where serving starts, moved on each pass for fairness
    std::thread thread_;
};

}  // namespace nubix
