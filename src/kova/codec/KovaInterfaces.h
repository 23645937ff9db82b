#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kova::r0main {

// Anything that accepts a U64JSON message: function decoders, pending-request sets, the global instance, plug-in
// channels and socket adapters. The message is borrowed for the duration of the call.
class KovaInterface {
public:
    virtual void kovaHandleMessage(const uint64_t* message) = 0;
    virtual ~KovaInterface() = default;
};

// The delivery proxy of the global instance, through which the engine moves messages onto its own thread.
//
// Two duties go with it. A response that another thread delivers directly to a waiting caller must end that
// caller's processAsyncMessages(true), or the caller waits for ever. A proxy that queues messages must answer a
// request whose target throws, with an error response to its caller, since nobody else is left to do so.
class KovaProxyInterface {
public:
    // Hands message to target, now or later; instanceId is the destination of the message. A proxy that keeps the
    // message for later keeps owner (which may be null) with it until it has handed the message over or dropped it,
    // so that a target that owner owns outlives the message.
    virtual void deliver(KovaInterface* target, uint64_t instanceId, const uint64_t* message,
                         std::shared_ptr<const void> owner) = 0;
    // Processes queued messages of the calling thread, waiting for one when waitForMessages is set. 0 after
    // processing; E_current_thread_does_not_have_a_message_queue (0xE145) for a thread without a queue.
    virtual int32_t processAsyncMessages(bool waitForMessages) = 0;
    virtual ~KovaProxyInterface() = default;
};

// Told of each answer as it leaves the process's routing: delivered to a channel, or dropped because its caller is
// gone. message is the answer's words as routing took them, or null for an answer that routing makes and delivers
// itself; channel is the interface of the channel that it is delivered to, null when it is dropped. Called on the
// routing thread, before the answer is delivered; it must neither route nor wait.
class KovaAnswerObserver {
public:
    virtual void answerRouted(uint64_t requestId, const uint64_t* message, const KovaInterface* channel) = 0;
    virtual ~KovaAnswerObserver() = default;
};

// The routing of answers, as a transport watches it. The global instance offers it beside its connection face,
// which stays as components and plug-ins know it.
class KovaAnswerRouting {
public:
    // Installs the one observer of the answers routed, in place of any other.
    virtual void setAnswerObserver(KovaAnswerObserver* observer) = 0;
    // Removes observer if it is the one installed; no call of it is under way once this returns.
    virtual void removeAnswerObserver(KovaAnswerObserver* observer) = 0;

protected:
    ~KovaAnswerRouting() = default;
};

// Marks, on the calling thread and while it lives, one message as sent by a remote client rather than made by the
// process. Routing carries the mark to the delivery of the message, on whichever thread that happens, so that a
// transport can tell a client's notification from an event of the process's own.
class KovaClientMessage {
public:
    explicit KovaClientMessage(const uint64_t* message);
    ~KovaClientMessage();
    KovaClientMessage(const KovaClientMessage&) = delete;
    KovaClientMessage& operator=(const KovaClientMessage&) = delete;

    // Whether message is the one that a mark on the calling thread names.
    static bool is(const uint64_t* message);

private:
    const uint64_t* previous_;
};

// Marks, on the calling thread and while it lives, a delivery that more deliveries follow at once: a thread that
// hands on a run of queued messages says so for each but the last. A transport may then leave what such a delivery
// sends to a connection for the connection's own thread to send, so that a run costs one system call for each
// connection rather than one for each message. The last delivery of a run sends at once, so that a lone answer
// waits for no other thread.
class KovaDeliveryRun {
public:
    explicit KovaDeliveryRun(bool moreFollow);
    ~KovaDeliveryRun();
    KovaDeliveryRun(const KovaDeliveryRun&) = delete;
    KovaDeliveryRun& operator=(const KovaDeliveryRun&) = delete;

    // Whether the calling thread's current delivery has more following it.
    static bool moreFollow();

private:
    const bool previous_;
};

// The face of the global instance through which components, plug-ins and transports attach themselves.
class KovaConnectionInterface {
public:
    // Registers iface as a channel with connection info "?"; returns the channel id.
    virtual uint64_t registerKovaInterfaceChannel(KovaInterface* iface) = 0;
    // As above with the given connection info; the base class registers nothing and returns all ones.
    virtual uint64_t registerKovaInterfaceChannel(KovaInterface* /*iface*/, const std::string& /*connectionInfo*/) {
        return ~uint64_t{0};
    }
    // Removes the channel and unregisters every instance reached through it.
    virtual void unregisterKovaInterfaceChannel(uint64_t channelId) = 0;
    // Passes to the current delivery proxy's processAsyncMessages.
    virtual int32_t processAsyncMessages(bool waitForMessages) = 0;
    // The entry point for messages.
    virtual KovaInterface* getKovaInterface() = 0;
    // Installs a delivery proxy; null restores direct delivery. The base class does nothing.
    virtual void setKovaProxyInterface(KovaProxyInterface* /*proxy*/) {}
    virtual ~KovaConnectionInterface() = default;
};

class KovaLogger;
class KovaRequestSender;

// A Kova server as the global instance sees it. The server itself lives in the transport, above this layer, and is
// made by a factory that the transport provides.
class KovaServerInterface {
public:
    // Starts listening as connectionSpec says; returns the port, or throws a Kova error exception.
    virtual uint64_t startServer(const std::string& connectionSpec) = 0;
    virtual uint16_t getPort() const = 0;
    // Asks the server to stop and returns at once.
    virtual void requestStop() = 0;
    // Whether the calling thread is the server's event thread.
    virtual bool isEventThread() const = 0;
    virtual ~KovaServerInterface() = default;
};

// Makes a server that logs through logger, calls out through sender and attaches its clients to connection.
using KovaServerFactory = std::function<std::unique_ptr<KovaServerInterface>(
    KovaLogger& logger, KovaRequestSender& sender, KovaConnectionInterface& connection)>;

}  // namespace kova::r0main
