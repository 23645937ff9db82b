#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kova/codec/KovaInterfaces.h"
#include "kova/transport/KovaFraming.h"
#include "kova/transport/KovaOwedRequests.h"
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
// A client that does not take its answers is held back instead of costing the simulation: while kMaxUnsentAnswers
// answers to it, or half the send limit of bytes, wait to be sent to it, or while the process still has to answer
// or deliver kMaxOwedRequests of its requests, its further requests are neither read nor handed on, and the
// kernel's buffers then stop the client itself. Requests that another client's socket has taken hold nothing back:
// a silent client owing answers stalls none of its callers' other calls, and one that never reads holds back its
// callers rather than the thread that routes to it.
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
    static constexpr uint64_t kMaxUnsentAnswers = 64;
    static constexpr uint64_t kMaxOwedRequests = 64;

    explicit KovaRpcAdapterSocket(r0main::KovaLogger& logger);
    // Unregisters the channel unless unregisterChannel already did, and leaves the server's count of owed requests.
    ~KovaRpcAdapterSocket() override;
    KovaRpcAdapterSocket(const KovaRpcAdapterSocket&) = delete;
    KovaRpcAdapterSocket& operator=(const KovaRpcAdapterSocket&) = delete;

    // Attaches a connected socket and registers the channel; E_socket_error, changing nothing, for a socket that
    // is not connected. stopping, when given, releases throttled senders once set; owed, when given, is the
    // server's count of the requests that the process owes its clients, which must outlive the adapter. Event
    // thread.
    int32_t initServer(KovaSocket* socket, KovaSocketSet* socketSet, r0main::KovaConnectionInterface* connection,
                       uint32_t verbose, const std::atomic<bool>* stopping = nullptr, KovaOwedRequests* owed = nullptr);

    // Sends a message to the client in its framing; any thread. Throttles the caller while more than the send
    // limit is unsent.
    void kovaHandleMessage(const uint64_t* message) override;

    // The pump: sends, reads, runs the handshake, hands on complete messages. Event thread.
    void processEventsServer();
    // Closes the socket and the adapter: later requests are answered at once, throttled senders are released.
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
    void handleIncomingMessages();
    // One complete message from the client, words copied out of the buffer. wholeWords is false when its byte
    // count was no multiple of 8.
    void handleIncomingMessage(const uint64_t* words, size_t count, bool wholeWords = true);

private:
    int32_t flushAndThrottle();
    // Whether the client's requests are held back now (see the class comment).
    bool holdingBack() const;
    // Whether so many answers are due to the client that it is held back, whatever their bytes.
    bool tooManyAnswersDue() const;
    // A request that a client handed on is no longer owed by the process (see KovaOwedRequests).
    void settled(uint64_t requestId);
    // Settles the requests that the socket has taken since the last call. After every send on the socket.
    void settleSentRequests();
    void wakeThrottled();
    void setState(uint32_t state);
    void route(const uint64_t* message);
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
    KovaOwedRequests* owed_ = nullptr;
    KovaOwedRequests::Account account_;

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
};

}  // namespace kova::impl
