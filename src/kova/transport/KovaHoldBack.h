#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "kova/codec/KovaInterfaces.h"

namespace kova::impl {

// The rule by which the server holds back a client that makes the process keep more for it than it takes: while it
// is held back, its further frames are neither read nor handed on, and the kernel's buffers then stop the client
// itself. A client is held back while
//   - the process owes kMaxOwedRequests of its requests: each one it handed on counts, whatever its id, until the
//     process's own answer to it is routed (delivered or dropped, for a caller that is gone or never was), or until
//     the socket of the client it was sent to has taken its last byte (from then on that client owes the answer),
//     or until that client, or the client itself, leaves; a response from anyone else settles nothing. An answer
//     that routing delivers to another client (whose instance the request named as its caller) counts on until
//     that client's socket has taken it, or that client leaves;
//   - kMaxUnsentAnswers answers wait to be sent to it; or
//   - half its send limit of bytes wait for it: everything that waits to be sent on its own socket, except the
//     requests of other clients, and its own requests that wait on the sockets of others.
// An answer or a request that is larger than the send limit is queued whole all the same. Answers and routed
// requests therefore never make a sender wait for room on a socket; only what the process sends unasked
// (notifications of events) waits while more than the send limit is unsent (throttles). The memory that one client
// that never reads can cost stays at its send limit and what its owed requests, and their answers, carry.
//
// A client that is read no further is paused (pauseIfHeld), and the change that frees a paused client calls the
// wake function, so that the event thread reads it again: the check and the pause are one step under the mutex,
// which no change that frees can pass.
//
// All operations may be called on any thread. Clients are made by join and leave when they are destroyed, which
// must happen before the hold-back is destroyed.
class KovaHoldBack : public r0main::KovaAnswerObserver {
public:
    static constexpr uint64_t kMaxOwedRequests = 64;
    static constexpr uint64_t kMaxUnsentAnswers = 64;

    // What a message queued on a socket is to the rule; transport stands for the connection's own replies (the
    // handshake's, WebSocket control frames).
    enum class Unit { answer, request, notification, transport };

    class Client {
    public:
        ~Client();
        Client(const Client&) = delete;
        Client& operator=(const Client&) = delete;

    private:
        friend class KovaHoldBack;
        Client(KovaHoldBack& owner, uint64_t sendLimit, const r0main::KovaInterface* channel)
            : owner_(owner), heldBytes_(sendLimit / 2), channel_(channel) {}

        // A message on this client's socket that is not wholly sent yet. It counts against `charged`: this client,
        // or the client whose request it is, or nobody once that one has left.
        struct Queued {
            uint64_t end;  // stream offset after its last byte
            uint64_t bytes;
            Client* charged;
            Unit unit;
            bool owed;  // a request owed to charged until it is sent
        };

        // An answer that routing delivers here to a request that another client handed on.
        struct Incoming {
            uint64_t requestId;
            Client* from;
        };

        KovaHoldBack& owner_;
        const uint64_t heldBytes_;
        const r0main::KovaInterface* const channel_;
        // Guarded by the owner's mutex.
        uint64_t owed_ = 0;
        uint64_t bytes_ = 0;
        uint64_t unsentAnswers_ = 0;
        uint64_t sentEnd_ = 0;
        bool paused_ = false;
        bool left_ = false;
        std::deque<Queued> queued_;      // by end
        std::deque<Incoming> incoming_;  // in the order routing delivered them
    };

    // wake is called, without a lock held, when a paused client is freed.
    explicit KovaHoldBack(std::function<void()> wake);
    ~KovaHoldBack() override;
    KovaHoldBack(const KovaHoldBack&) = delete;
    KovaHoldBack& operator=(const KovaHoldBack&) = delete;

    // A client whose socket holds back senders of notifications above sendLimit bytes; channel is the interface
    // through which routing delivers to it.
    std::unique_ptr<Client> join(uint64_t sendLimit, const r0main::KovaInterface* channel = nullptr);

    // The client handed a request on to the process.
    void handedOn(Client& from, uint64_t requestId);
    // A message of bytes bytes was appended to client's socket and ends at stream offset end. A request is charged
    // to the client that handed on a request of its id the longest ago, if one is owed; an answer to the client that
    // handed on its request, if routing delivered it here for another client.
    void queued(Client& to, Unit unit, uint64_t requestId, uint64_t bytes, uint64_t end);
    // Client's socket has sent every byte before stream offset sentEnd.
    void sent(Client& to, uint64_t sentEnd);
    // Whether the client is held back now.
    bool holdsBack(const Client& client) const;
    // Whether the client is held back now; if so, it stays paused until a change frees it and calls wake.
    bool pauseIfHeld(Client& client);
    // The client's connection ended: what waits on its socket and what it is owed count no more. Also done by the
    // client's destructor.
    void leave(Client& client);

    // The process answered requestId: the oldest request of this id that is owed is settled, unless message is
    // one that a client is handing on (see FromClient), or channel is that of another client, whose socket must
    // take the answer first.
    void answerRouted(uint64_t requestId, const uint64_t* message, const r0main::KovaInterface* channel) override;

    // Whether a sender of the unit waits while its socket holds more than the send limit.
    static bool throttles(Unit unit) { return unit == Unit::notification; }

    // Marks message, while it lives, as one that a client sent and the calling thread hands on: an answer in it
    // is that client's, not the process's.
    class FromClient {
    public:
        explicit FromClient(const uint64_t* message);
        ~FromClient();
        FromClient(const FromClient&) = delete;
        FromClient& operator=(const FromClient&) = delete;

    private:
        const uint64_t* previous_;
    };

private:
    bool heldLocked(const Client& client) const;
    // Counts a message that was sent, or dropped with its socket, out of the counts of the client it is charged to.
    void releaseLocked(const Client::Queued& queued, bool& wake);
    // Unpauses a paused client that is no longer held back, and asks for the wake.
    void unpauseIfFreedLocked(Client& client, bool& wake);
    // One request of the client is owed no more.
    void settleLocked(Client& client, bool& wake);
    void callWake(bool wake) const;

    const std::function<void()> wake_;
    mutable std::mutex mutex_;  // guards the clients' counts, queues and flags, clients_ and owed_
    std::unordered_set<Client*> clients_;
    // The requests owed by the process that no socket has queued, oldest first for each id.
    std::unordered_map<uint64_t, std::deque<Client*>> owed_;
};

}  // namespace kova::impl
