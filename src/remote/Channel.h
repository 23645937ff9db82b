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
    // Frames and sends message whole. False when the channel is disconnected; a send that fails or stalls
    // disconnects it.
    virtual bool send(WireWriter& message) = 0;
    // Whether callbacks may be registered on the channel; always true.
    virtual bool acceptsCallbacks() const { return true; }
    // Ends the connection: shuts the socket down and has the receiver announce and drop the channel. Once only;
    // any thread.
    virtual void disconnect() = 0;
    virtual bool isDisconnected() const = 0;
};

}  // namespace nubix
