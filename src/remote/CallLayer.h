#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "remote/Channel.h"

namespace nubix {

class WireWriter;

// Message types of a bound channel: the first word of every message, or the third inside a sequence envelope.
inline constexpr uint32_t kTypeCall = 0;
inline constexpr uint32_t kTypeCallback = 1;
inline constexpr uint32_t kTypeCallbackReply = 2;
inline constexpr uint32_t kTypeEnvelope = 3;

// Whether the process prints every call and callback (VEPU_CALL_DEBUG seen once).
bool callDebug();

// Sends callbacks to clients and waits for their replies.
class ICallSender {
public:
    virtual ~ICallSender() = default;
    // Wakes a waiting call; it goes on waiting for its reply until its deadline.
    virtual void abort() = 0;
    // Sends message (built by a WireWriter, type and id first) and waits for the reply of that channel, up to the
    // time-out. The reply, envelope included, or empty when none came, the send failed or the channel went away.
    virtual std::vector<uint8_t> sendCall(WireWriter& message, const std::shared_ptr<IChannel>& channel) = 0;
    // Sends message on the channel, after what it sent before; never waits for the client to read it.
    virtual void sendWithoutWaiting(WireWriter& message, const std::shared_ptr<IChannel>& channel) = 0;
    // A callback reply from channel, on the receiver thread.
    virtual void response(std::span<const uint8_t> message, const std::shared_ptr<IChannel>& channel) = 0;
    // How long the receiver thread has been inside its current call; 0 when it is between calls.
    virtual std::chrono::milliseconds receiverBusyFor() const { return std::chrono::milliseconds{0}; }
    // How long a callback waits for its reply.
    virtual std::chrono::milliseconds timeout() const = 0;
};

// Every message of a bound channel, and its disconnection.
class IConnectionCB {
public:
    virtual ~IConnectionCB() = default;
    virtual void message(std::span<const uint8_t> message, const std::shared_ptr<IChannel>& channel) = 0;
    virtual void disconnected(const std::shared_ptr<IChannel>& channel) = 0;
};

// Sends replies of calls.
class IResponseReceiver {
public:
    virtual ~IResponseReceiver() = default;
    virtual void reply(WireWriter& message, const std::shared_ptr<IChannel>& channel) = 0;
};

class ICallReceiver : public IRequestServer, public IResponseReceiver {};

// The one sender of callbacks of a server. One call waits at a time; the sequence grows by one per call.
class VEPUCallSender final : public ICallSender {
public:
    explicit VEPUCallSender(std::chrono::milliseconds timeout);

    void abort() override;
    std::vector<uint8_t> sendCall(WireWriter& message, const std::shared_ptr<IChannel>& channel) override;
    void sendWithoutWaiting(WireWriter& message, const std::shared_ptr<IChannel>& channel) override;
    void response(std::span<const uint8_t> message, const std::shared_ptr<IChannel>& channel) override;
    // The channel is gone: a call waiting for its reply ends at once with an empty reply.
    void channelGone(const IChannel* channel);

    std::chrono::milliseconds timeout() const override { return timeout_; }
    // The receiver thread enters and leaves a call.
    void callStarted();
    void callEnded();
    std::chrono::milliseconds receiverBusyFor() const override;

private:
    const std::chrono::milliseconds timeout_;
    std::mutex callMutex_;   // one call or send at a time, so that the sequence is that of the call being sent
    std::mutex stateMutex_;  // guards everything below
    std::condition_variable answered_;
    uint32_t sequence_ = 0;
    bool waiting_ = false;
    const IChannel* waitingChannel_ = nullptr;  // the channel whose reply is awaited; only compared
    std::vector<uint8_t> reply_;
    std::atomic<std::chrono::steady_clock::rep> callStartedAt_{0};  // 0 between calls
};

// Passes calls to the server that the channel is bound to, and sends replies on the channel.
class VEPUCallReceiver final : public ICallReceiver {
public:
    void handleRequest(std::span<const uint8_t> message, const std::shared_ptr<IChannel>& channel) override;
    void disconnected(const std::shared_ptr<IChannel>& channel) override;
    void reply(WireWriter& message, const std::shared_ptr<IChannel>& channel) override;
};

// The host that sees every call before it reaches its server; it hands each one back to the call receiver.
class IRequestHandler {
public:
    virtual ~IRequestHandler() = default;
    virtual void handleRequest(std::span<const uint8_t> message, const std::shared_ptr<IChannel>& channel,
                               ICallReceiver& receiver) = 0;
};

// The first receiver of calls: through the host's request handler when there is one, else straight on.
class VEPUFrontEndCallReceiver final : public IRequestServer {
public:
    VEPUFrontEndCallReceiver(ICallReceiver& receiver, IRequestHandler* handler);
    void handleRequest(std::span<const uint8_t> message, const std::shared_ptr<IChannel>& channel) override;
    void disconnected(const std::shared_ptr<IChannel>& channel) override;

private:
    ICallReceiver& receiver_;
    IRequestHandler* handler_;
};

// Routes the messages of bound channels by type.
class VEPUConnectionCB final : public IConnectionCB {
public:
    VEPUConnectionCB(VEPUCallSender& sender, IRequestServer& requestReceiver);
    void message(std::span<const uint8_t> message, const std::shared_ptr<IChannel>& channel) override;
    void disconnected(const std::shared_ptr<IChannel>& channel) override;

private:
    VEPUCallSender& sender_;
    IRequestServer& requestReceiver_;
};

}  // namespace nubix
