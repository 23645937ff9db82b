#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "kova/codec/KovaInterfaces.h"

namespace kova::impl {

// The rule that bounds what the Kova server keeps for each client, so that no client waits for another client's
// socket and none costs the process more than its own share. Two bounds make it:
//
//   - What a client asks for. Each request that a client hands on is owed until it reaches the adapter of the
//     client it is sent to (from then on it waits on that client's socket, within that client's bound, and that
//     client owes the answer), or until the process's answer to it reaches the adapter of the client that the
//     answer goes to, or is dropped by routing (its caller gone) or delivered to an instance in the process, or
//     until the client that gets the answer leaves. A client is held while kMaxOwedRequests of its requests are owed,
//     or while more than half its send limit waits unsent on its own socket: its further requests, and what it sends
//     behind them, are kept aside, up to asideFull, and once that many are kept its socket is read no further. Its
//     answers to others are read and handed on all the while, as long as its socket is read.
//   - What comes for a client. A message for a client is queued whole, however large, while at most
//     queueBound(send limit) bytes, and fewer than kMaxQueuedMessages of the messages below, wait unsent on its
//     socket; one that comes while more wait closes that client as one that does not read (overflows). The count
//     bounds what closing the client costs the others: each request that waits for it is then answered. This holds for
//     requests, for whatever another client sent (its notifications and answers), and for the process's answers to
//     requests that another client owes (an id may name any caller): the client that does not read pays. The process's
//     other answers (Unit::ownAnswer) are always queued: they answer the client's own requests, bounded by its hold, or
//     end requests that another client had taken and left unanswered, bounded by that client's bound. The process's own
//     event notifications (Unit::event) wait instead, in the send throttle, while more than the send limit is unsent
//     (throttles): events are never dropped, so the sender waits.
//
// So a client that never reads costs, on its own socket, half its send limit and the answers to its owed requests,
// or queueBound bytes and one message of what others send it, whichever is more; and asideFull of requests kept
// aside. The requests it has handed on wait on the sockets of others, within their bounds.
//
// A client that waits to be freed is paused (pauseIfHeld), and the change that frees it calls the wake function,
// so that the event thread hands its requests on: the check and the pause are one step under the mutex, which no
// change that frees can pass. That is the one wake path of the rule.
//
// All operations may be called on any thread. Clients are made by join and leave when they are destroyed, which
// must happen before the hold-back is destroyed.
class KovaHoldBack : public r0main::KovaAnswerObserver {
public:
    static constexpr uint64_t kMaxOwedRequests = 64;
    // Messages kept aside for a held client before its socket is read no further.
    static constexpr size_t kMaxAsideMessages = 64;
    // The least that may wait unsent for a client before a further message closes it, whatever the send limit.
    static constexpr uint64_t kMinQueueBound = 0x100000;
    // The messages of Unit::other that may wait unsent for a client before a further one closes it.
    static constexpr size_t kMaxQueuedMessages = 4096;

    // What a message sent to a client is to the rule: the process's own notification of an event, an answer that
    // the process made to a request of the client's own, or anything else (requests, whatever a client sent, the
    // process's answers to another client's requests, the connection's own replies).
    enum class Unit { event, ownAnswer, other };

    class Client {
    public:
        ~Client();
        Client(const Client&) = delete;
        Client& operator=(const Client&) = delete;

    private:
        friend class KovaHoldBack;
        Client(KovaHoldBack& owner, uint64_t sendLimit, const r0main::KovaInterface* channel)
            : owner_(owner), heldBytes_(sendLimit / 2), channel_(channel) {}

        // An answer on its way to this client, to a request that `from` handed on.
        struct Incoming {
            uint64_t requestId;
            Client* from;
        };

        KovaHoldBack& owner_;
        const uint64_t heldBytes_;
        const r0main::KovaInterface* const channel_;
        // Guarded by the owner's mutex.
        uint64_t owed_ = 0;
        uint64_t queuedEnd_ = 0;  // stream offsets on its socket: after the last byte queued, and sent
        uint64_t sentEnd_ = 0;
        std::deque<uint64_t> othersUnsent_;  // the ends of the unsent messages of Unit::other, in order
        bool paused_ = false;
        bool left_ = false;
        std::deque<Incoming> incoming_;  // in the order routing announced them
    };

    // wake is called, without a lock held, when a paused client is freed. countsRequests is false where no answer
    // observer is installed: no request is then owed, and nobody is held.
    explicit KovaHoldBack(std::function<void()> wake, bool countsRequests = true);
    ~KovaHoldBack() override;
    KovaHoldBack(const KovaHoldBack&) = delete;
    KovaHoldBack& operator=(const KovaHoldBack&) = delete;

    // A client whose socket has sendLimit; channel is the interface through which routing delivers to it.
    std::unique_ptr<Client> join(uint64_t sendLimit, const r0main::KovaInterface* channel = nullptr);

    // The client handed a request on.
    void handedOn(Client& from, uint64_t requestId);
    // A request of requestId reached client's adapter: queued on its socket, or refused there.
    void requestReached(Client& to, uint64_t requestId);
    // Whether an answer of requestId that reaches client's adapter answers a request that another client owes.
    bool answersAnother(const Client& to, uint64_t requestId) const;
    // An answer of requestId reached client's adapter: queued on its socket, or dropped there.
    void answerDone(Client& to, uint64_t requestId);
    // A message of the unit ends at stream offset end on the client's socket; the socket has sent every byte
    // before sentEnd.
    void queued(Client& to, Unit unit, uint64_t end);
    void sent(Client& to, uint64_t sentEnd);
    // Whether a message of the unit that comes for the client while unsent bytes wait on its socket closes it.
    bool overflows(const Client& to, Unit unit, uint64_t unsent, uint64_t sendLimit) const;
    // Whether the client is held now.
    bool holdsBack(const Client& client) const;
    // Whether the client is held now; if so, it stays paused until a change frees it and calls wake.
    bool pauseIfHeld(Client& client);
    // The client's connection ended: what it owes and what is owed to it count no more. Also done by the client's
    // destructor.
    void leave(Client& client);

    // An answer to requestId is routed to channel (null: dropped, or delivered past routing): the oldest request of
    // this id that is owed is settled now, or, when channel is that of a client, once that client's adapter has it.
    void answerRouted(uint64_t requestId, const uint64_t* message, const r0main::KovaInterface* channel) override;

    // Whether a sender of the unit waits while more than the send limit is unsent.
    static bool throttles(Unit unit) { return unit == Unit::event; }
    // The bytes that may wait unsent for a client before a further message that does not wait closes it.
    static uint64_t queueBound(uint64_t sendLimit) { return sendLimit > kMinQueueBound ? sendLimit : kMinQueueBound; }
    // Whether count messages of bytes bytes kept aside for a held client fill what it may keep aside.
    static bool asideFull(size_t count, uint64_t bytes, uint64_t sendLimit) {
        return count >= kMaxAsideMessages || bytes > sendLimit / 2;
    }

private:
    static bool heldLocked(const Client& client);
    // Unpauses a paused client that is no longer held, and asks for the wake.
    void unpauseIfFreedLocked(Client& client, bool& wake);
    // One request of the client is owed no more.
    void settleLocked(Client& client, bool& wake);
    // The client that handed on a request of this id the longest ago and still owes it, taken off the list; null
    // when nobody does.
    Client* takeOwedLocked(uint64_t requestId);
    void callWake(bool wake) const;

    const std::function<void()> wake_;
    const bool countsRequests_;
    mutable std::mutex mutex_;  // guards the clients' counts, queues and flags, clients_ and owed_
    std::unordered_set<Client*> clients_;
    std::unordered_map<const r0main::KovaInterface*, Client*> byChannel_;  // the clients that have a channel
    // The requests owed whose answers routing has not announced yet, oldest first for each id.
    std::unordered_map<uint64_t, std::deque<Client*>> owed_;
};

}  // namespace kova::impl
