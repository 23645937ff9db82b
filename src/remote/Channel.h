#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace nubix {

class IChannel;
class WireWriter;

// Receives the call messages of the channels bound to it. Called on the receiver thread only.
class IRequestServer {
public:
    virtual ~IRequestServer() = default;
    // message is the whole payload, envelope included; valid during the call.
    virtual void handleRequest(std::span<const uint8_t> message, const std::shared_ptr<IChannel>& channel) = 0;
    virtual void disconnected(const std::shared_ptr<IChannel>& channel) = 0;
};

// One client connection. Held by counted reference: whoever sends on a channel keeps it alive, and a send on a
// channel that has been disconnected fails without touching the socket. Thread-safe.
class IChannel {
public:
    virtual ~IChannel() = default;
    virtual uint32_t id() const = 0;
    // The protocol version the client announced; 0 until it announces one.
    virtual uint32_t version() const = 0;
    virtual void setVersion(uint32_t version) = 0;
    // The server the channel is bound to; null until bound. Set and read on the receiver thread.
    virtual IRequestServer* handler() const = 0;
    virtual void setHandler(IRequestServer* handler) = 0;
    // Frames message and sends it whole after what the channel sent before, taking its bytes (the writer is left
    // empty). Never waits for the client: what its socket does not take now waits in the channel's queue. False
    // when the channel is disconnected; a send that fails, or that finds the queue full, closes the channel.
    virtual bool send(WireWriter& message) = 0;
    // Asks room in the server's budget for a reply of bytes that the call being served will send; on the receiver
    // thread, while it serves a call of this channel. True when the call may go on. False when the budget has no
    // room now: the call then returns at once, having done nothing, and the channel serves it again once the room
    // is there, in its turn. A server without a budget always has room.
    virtual bool reserveReply(uint64_t /*bytes*/) { return true; }
    // Whether callbacks may be registered on the channel; always true.
    virtual bool acceptsCallbacks() const { return true; }
    // Ends the connection: nothing more is sent or read, what waits in the queue still leaves, and then the
    // receiver shuts the socket down and announces and drops the channel. Once only; any thread.
    virtual void disconnect() = 0;
    virtual bool isDisconnected() const = 0;
};

}  // namespace nubix
