#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kova/codec/KovaInterfaces.h"
#include "kova/transport/KovaFraming.h"
#include "kova/transport/KovaHoldBack.h"
#include "kova/transport/KovaReceiveBuffer.h"

namespace kova::r0main {
class KovaLogger;
}

namespace kova::impl {

class KovaSocket;
class KovaSocketSet;
class KovaWebSocketAssembler;

// Joins one client connection to the global instance. The router sends it the messages for instances on its
// channel, from any thread (kovaHandleMessage); the server's event thread pumps it (processEventsServer), which
// runs the handshake once and then hands every complete incoming message to the router.
//
// What the adapter keeps for its client is bounded by the rule of KovaHoldBack. Only the process's own event
// notifications wait for room on the socket (flushAndThrottle); everything else is queued whole, so that no thread
// that answers or routes waits for a client that does not read, and a message that comes while more than the bound
// waits unsent closes the connection (closeAsNonReader). A client held for its own requests has them kept aside, in
// order, while its answers are read and handed on; once the aside is full its socket is read no further.
//
// Removing a connection goes: close (which also releases throttled senders), cancelInFlightRequests,
// unregisterChannel (which waits for deliveries under way), and only then the destructor. Every request sent to
// the client is answered exactly once: by the client, or with E_not_connected.
class KovaRpcAdapterSocket : public r0main::KovaInterface {
public:
    enum State : uint32_t { StateHandshake = 0, StateConnected = 1, StateClosed = 2 };
    static constexpr uint32_t kRoleServer = 2;
    static constexpr uint64_t kDefaultSendLimit = 0xA00000;
    static constexpr size_t kMaxReadPerPump = 0x100000;
    // Frames handled for one client in one pass of the event thread, so that a client with a flood buffered
    // delays the others' frames by a slice of it only.
    static constexpr size_t kMaxFramesPerPass = 256;

    explicit KovaRpcAdapterSocket(r0main::KovaLogger& logger);
    // Unregisters the channel unless unregisterChannel already did, and leaves the hold-back.
    ~KovaRpcAdapterSocket() override;
    KovaRpcAdapterSocket(const KovaRpcAdapterSocket&) = delete;
    KovaRpcAdapterSocket& operator=(const KovaRpcAdapterSocket&) = delete;

    // Attaches a connected socket and registers the channel; E_socket_error, changing nothing, for a socket that
    // is not connected. stopping, when given, releases throttled senders once set; holdBack, when given, is the
    // server's, shared by all its clients, and must outlive the adapter; else the adapter has one of its own.
    // Event thread.
    int32_t initServer(KovaSocket* socket, KovaSocketSet* socketSet, r0main::KovaConnectionInterface* connection,
                       uint32_t verbose, const std::atomic<bool>* stopping = nullptr, KovaHoldBack* holdBack = nullptr);

    // Sends a message to the client in its framing; any thread. A notification throttles the caller while more
    // than the send limit is unsent; anything else is queued whole.
    void kovaHandleMessage(const uint64_t* message) override;

    // The pump: sends, reads, runs the handshake, hands on complete messages. Event thread.
    void processEventsServer();
    // Closes the socket and the adapter: later requests are answered at once, throttled senders are released, and
    // what waits on the socket holds back nobody.
    void close();
    // Answers every request still waiting for the client with E_not_connected. Event thread, after close.
    void cancelInFlightRequests();
    // Removes the channel; the router then delivers nothing more here. No lock may be held.
    void unregisterChannel();

    uint32_t state() const { return state_; }
    uint32_t format() const { return format_.load(); }
    uint64_t peerFormats() const { return peerFormats_; }
    uint64_t channelId() const { return channelId_; }
    uint64_t sendLimit() const { return sendLimit_; }
    bool sendIntegersAsObjects() const { return sendIntegersAsObjects_.load(); }
    KovaSocket* socket() const { return socket_; }

    // Handshake steps and framing, for the pump.
    void tryToEstablishConnectionFromServerSide();
    // Gives false when frames were left buffered because the client's aside is full.
    bool handleIncomingMessages();
    // One complete message from the client, words copied out of the buffer. wholeWords is false when its byte
    // count was no multiple of 8.
    void handleIncomingMessage(const uint64_t* words, size_t count, bool wholeWords = true);

private:
    // Sends what the socket takes now, unless the message was queued behind unsent bytes (the event thread sends
    // those once the socket takes more), the event thread defers its sends to this socket (KovaSocketSet::
    // DeferredSends), or another thread delivers it in a run (handsSendsOver); and, for a unit that throttles,
    // waits while more than the send limit is unsent.
    int32_t flushAndThrottle(KovaHoldBack::Unit unit = KovaHoldBack::Unit::other, bool behind = false);
    // Whether a message of the unit that the calling thread queues now may be left to the event thread to send, which
    // is woken for it: a thread other than the event thread delivers it in a run of deliveries (KovaDeliveryRun), and
    // it does not throttle, since a throttled sender must see what the socket takes. The first such message since
    // the event thread's last pass over the socket is still sent at once.
    bool handsSendsOver(KovaHoldBack::Unit unit) const;
    // Whether a message of the unit that the calling thread queues now is not sent at once, by either rule.
    bool sendsDeferred(KovaHoldBack::Unit unit) const;
    // Appends a message or reply to the socket and tells the hold-back. Gives whether it was queued behind bytes
    // still unsent.
    bool queue(std::string&& bytes, KovaHoldBack::Unit unit = KovaHoldBack::Unit::other);
    // Tells the hold-back how far the socket has sent. After every send on the socket.
    void reportSent();
    // Closes the connection, from any thread, of a client that has more than its bound unsent: one warning names
    // it, and the event thread then removes it as one that ended.
    void closeAsNonReader(uint64_t unsent);
    // A valid request or notification of the client goes on: counted when it is a request, then routed. Event thread.
    void handOn(const uint64_t* words, size_t length, unsigned kind, uint64_t requestId);
    // Hands on what was kept aside, in order, while the client is not held. Event thread.
    void handOnAside();
    bool asideFull() const;
    void wakeThrottled();
    void setState(uint32_t state);
    // fromClient: the message is one the client sent, whose answer settles nothing the process owes.
    void route(const uint64_t* message, bool fromClient = false);
    void sendError(uint64_t requestId, int32_t code, std::string_view text, bool toClient);
    bool takeInFlight(uint64_t requestId);
    void handleJsonText(std::string_view text);
    void handleWebSocketBytes();
    void rewriteRegistration(const uint64_t* message, size_t count);
    void refuseMalformatted(unsigned kind, uint64_t requestId, const std::string& reason);
    void closeConnection();

    uint64_t sendLimit_;
    uint32_t state_ = StateClosed;  // written by the event thread only
    KovaSocket* socket_ = nullptr;
    KovaSocketSet* socketSet_ = nullptr;
    r0main::KovaInterface* router_ = nullptr;
    uint32_t role_ = 0;
    uint32_t preferredFormat_ = 0;
    std::atomic<uint32_t> format_{0};
    uint64_t peerFormats_ = 0;
    uint32_t verbose_ = 0;
    r0main::KovaLogger& logger_;
    std::string acceptKey_;
    std::atomic<bool> sendIntegersAsObjects_{false};
    r0main::KovaConnectionInterface* connection_ = nullptr;
    uint64_t channelId_ = ~uint64_t{0};
    const std::atomic<bool>* stopping_ = nullptr;
    std::unique_ptr<KovaHoldBack> ownHoldBack_;  // when the server shares none
    KovaHoldBack* holdBack_ = nullptr;
    std::unique_ptr<KovaHoldBack::Client> client_;

    // Set when a run hands bytes over to the event thread, cleared before each send of the pump or of a sender:
    // while set, unsent bytes may be ones that no send has tried yet.
    std::atomic<bool> handedOverUntried_{false};
    // Set by the first message of a run that is sent at once, cleared by the event thread's pass over the socket.
    std::atomic<bool> sentInRun_{false};

    std::mutex mutex_;  // guards inFlight_ and the change of closed_
    std::vector<uint64_t> inFlight_;
    std::atomic<bool> closed_{false};

    // Throttled senders wait here for the event thread to have sent, or for the end of the connection.
    std::mutex throttleMutex_;  // guards nothing but the wait
    std::condition_variable throttleChanged_;

    std::mutex receiveMutex_;  // guards receive_, reader_ and newBytes_: the event thread and throttled senders
    KovaReceiveBuffer receive_;
    KovaFrameReader reader_;
    bool newBytes_ = false;
    size_t headSearched_ = 0;  // event thread: how far the handshake head was searched
    std::unique_ptr<KovaWebSocketAssembler> webSocket_;
    std::string info_;  // the socket's connection info, for lines written on any thread; set by initServer

    // A message of a held client that waits to be handed on. Event thread.
    struct Aside {
        std::vector<uint64_t> words;
        unsigned kind;
        uint64_t requestId;
    };
    std::deque<Aside> aside_;
    uint64_t asideBytes_ = 0;
};

}  // namespace kova::impl
