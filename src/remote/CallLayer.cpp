#include "remote/CallLayer.h"

#include <atomic>

#include "remote/CommLog.h"
#include "remote/VEPUMarshaller.h"
#include "remote/Wire.h"
#include "support/util/Environment.h"

namespace nubix {

namespace {

std::atomic<bool> gCallDebug{false};

}  // namespace

bool callDebug() {
    return gCallDebug.load(std::memory_order_relaxed);
}

VEPUCallSender::VEPUCallSender(std::chrono::milliseconds timeout) : timeout_(timeout) {}

void VEPUCallSender::callStarted() {
    callStartedAt_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_release);
}

void VEPUCallSender::callEnded() {
    callStartedAt_.store(0, std::memory_order_release);
}

std::chrono::milliseconds VEPUCallSender::receiverBusyFor() const {
    const auto started = callStartedAt_.load(std::memory_order_acquire);
    if (started == 0) {
        return std::chrono::milliseconds{0};
    }
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::duration(now - started));
}

void VEPUCallSender::abort() {
    answered_.notify_all();
}

std::vector<uint8_t> VEPUCallSender::sendCall(WireWriter& message, const std::shared_ptr<IChannel>& channel) {
    std::lock_guard call(callMutex_);
    std::unique_lock state(stateMutex_);
    if (channel->version() >= kVersion7_1) {
        message.envelope(sequence_);
    }
    if (callDebug()) {
        const auto words = message.view();
        commlog::print("sending %u %u %u %u %s\n", wordAt(words, 0), wordAt(words, 1), wordAt(words, 2),
                       wordAt(words, 3), VEPUMarshaller::messageName(words));
    }
    waiting_ = true;
    waitingChannel_ = channel.get();
    reply_.clear();
    // The reply arrives on the receiver thread, which takes the state mutex; it is not held during the send.
    state.unlock();
    const bool sent = channel->send(message);
    state.lock();
    std::vector<uint8_t> reply;
    if (sent) {
        const auto deadline = std::chrono::steady_clock::now() + std::max(timeout_, std::chrono::milliseconds{0});
        if (!answered_.wait_until(state, deadline, [this] { return !waiting_; })) {
            commlog::error("cond timeout");
        } else {
            reply.swap(reply_);
        }
    }
    waiting_ = false;
    waitingChannel_ = nullptr;
    ++sequence_;
    return reply;
}

void VEPUCallSender::sendWithoutWaiting(WireWriter& message, const std::shared_ptr<IChannel>& channel) {
    std::lock_guard call(callMutex_);
    if (channel->version() >= kVersion7_1) {
        uint32_t sequence = 0;
        {
            std::lock_guard state(stateMutex_);
            sequence = sequence_;
        }
        message.envelope(sequence);
    }
    channel->send(message);
}

void VEPUCallSender::response(std::span<const uint8_t> message, const std::shared_ptr<IChannel>& channel) {
    std::lock_guard state(stateMutex_);
    if (!waiting_ || channel.get() != waitingChannel_) {
        commlog::print("VEPUCallSender: Received unexpected response; discarding\n");
        return;
    }
    if (channel->version() >= kVersion7_1 && wordAt(message, 0) == kTypeEnvelope) {
        const uint32_t sequence = wordAt(message, 1);
        if (callDebug()) {
            commlog::print("response x[0]:%u x[1]:%u x[2]:%u x[3]:%u %s x[4]:%u / seq:%u\n", wordAt(message, 0),
                           wordAt(message, 1), wordAt(message, 2), wordAt(message, 3),
                           VEPUMarshaller::messageName(message), wordAt(message, 4), sequence_);
        }
        if (sequence != sequence_) {
            if (commlog::level() >= 1) {
                commlog::error("VEPUServer error:  Discard out-of-sequence response message %u %u\n", sequence,
                               sequence_);
            }
            return;
        }
    }
    reply_.assign(message.begin(), message.end());
    waiting_ = false;
    answered_.notify_all();
}

void VEPUCallSender::channelGone(const IChannel* channel) {
    std::lock_guard state(stateMutex_);
    if (waiting_ && waitingChannel_ == channel) {
        waiting_ = false;
        reply_.clear();
        answered_.notify_all();
    }
}

void VEPUCallReceiver::handleRequest(std::span<const uint8_t> message, const std::shared_ptr<IChannel>& channel) {
    if (IRequestServer* server = channel->handler()) {
        server->handleRequest(message, channel);
    }
}

void VEPUCallReceiver::disconnected(const std::shared_ptr<IChannel>& channel) {
    if (IRequestServer* server = channel->handler()) {
        server->disconnected(channel);
    }
}

void VEPUCallReceiver::reply(WireWriter& message, const std::shared_ptr<IChannel>& channel) {
    channel->send(message);
}

VEPUFrontEndCallReceiver::VEPUFrontEndCallReceiver(ICallReceiver& receiver, IRequestHandler* handler)
    : receiver_(receiver), handler_(handler) {}

void VEPUFrontEndCallReceiver::handleRequest(std::span<const uint8_t> message,
                                             const std::shared_ptr<IChannel>& channel) {
    if (handler_ != nullptr) {
        handler_->handleRequest(message, channel, receiver_);
    } else {
        receiver_.handleRequest(message, channel);
    }
}

void VEPUFrontEndCallReceiver::disconnected(const std::shared_ptr<IChannel>& channel) {
    receiver_.disconnected(channel);
}

VEPUConnectionCB::VEPUConnectionCB(VEPUCallSender& sender, IRequestServer& requestReceiver)
    : sender_(sender), requestReceiver_(requestReceiver) {
    if (hx::isEnVarSetNoThrow("VEPU_CALL_DEBUG")) {
        gCallDebug = true;
    }
}

void VEPUConnectionCB::message(std::span<const uint8_t> message, const std::shared_ptr<IChannel>& channel) {
    constexpr size_t kHeaderBytes = 8;
    constexpr size_t kEnvelopeBytes = 8;
    if (message.size() < kHeaderBytes) {
        return;
    }
    uint32_t type = wordAt(message, 0);
    if (type == kTypeEnvelope && channel->version() >= kVersion7_1) {
        if (message.size() < kHeaderBytes + kEnvelopeBytes) {
            return;
        }
        type = wordAt(message, 2);
        if (type == kTypeEnvelope) {
            type = ~uint32_t{0};  // an envelope inside an envelope is no known type
        }
    } else if (type == kTypeEnvelope) {
        type = ~uint32_t{0};
    }
    switch (type) {
    case kTypeCall:
        sender_.callStarted();
        requestReceiver_.handleRequest(message, channel);
        sender_.callEnded();
        break;
    case kTypeCallback:
        commlog::print("VEPUServer: Dropping malformed CALLBACK packet\n");
        break;
    case kTypeCallbackReply:
        sender_.response(message, channel);
        break;
    default:
        if (callDebug()) {
            commlog::print("VEPUServer warning: Dropping malformed packet\n");
        }
        break;
    }
}

void VEPUConnectionCB::disconnected(const std::shared_ptr<IChannel>& channel) {
    sender_.channelGone(channel.get());
    requestReceiver_.disconnected(channel);
}

}  // namespace nubix
