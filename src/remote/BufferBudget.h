#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace nubix {

// One party that may wait for room in a budget: it asks for room, and is granted it later, in its turn.
class BudgetWaiter {
public:
    virtual ~BudgetWaiter() = default;
    // The room that the waiter asked for has been set aside for it, on the thread that calls grantWaiting.
    virtual void granted() = 0;

private:
    friend class BufferBudget;
    uint64_t credit_ = 0;  // room set aside for this waiter and not yet taken; guarded by the budget's mutex
};

// The bytes that the server holds for all its clients together: the frames being received and the replies and
// callbacks waiting to be sent. Large holdings (a frame beyond a channel's own small buffer, a large reply) are
// reserved first: at the limit the one who asks waits, in order of asking, and nobody else does. Bytes that must be
// held at once (what a socket did not take of a message) are charged, and may pass the limit by up to one frame,
// the hard bound, beyond which they are refused.
//
// Thread-safe; a waiter is granted its room only by grantWaiting.
class BufferBudget {
public:
    // limit: bytes that reservations may fill. slack: how far beyond it charges may go.
    BufferBudget(uint64_t limit, uint64_t slack);
    BufferBudget(const BufferBudget&) = delete;
    BufferBudget& operator=(const BufferBudget&) = delete;

    uint64_t limit() const { return limit_; }
    uint64_t hardLimit() const { return limit_ + slack_; }
    // What is held now, reservations included.
    uint64_t held() const { return held_.load(std::memory_order_acquire); }

    // Takes bytes of room for waiter: from what was set aside for it, or at once while nobody waits and the room is
    // there (a reservation larger than the limit is granted when nothing else is held). Else the waiter joins the
    // queue, once, and false results; it is granted the room later and then asks again.
    bool reserve(BudgetWaiter& waiter, uint64_t bytes);
    // Holds bytes now, unless that passes the hard bound; false then, and nothing is held.
    bool charge(uint64_t bytes);
    // Gives back bytes that were reserved or charged.
    void release(uint64_t bytes);
    // Sets room aside for the waiters at the front of the queue, in order, for as long as it is there, and calls
    // granted() for each, outside the budget's lock.
    void grantWaiting();
    // The waiter goes: it leaves the queue, and what was set aside for it is given back.
    void forget(BudgetWaiter& waiter);
    // Since when somebody has waited for room without a break; nothing while nobody waits.
    std::optional<std::chrono::steady_clock::time_point> waitingSince() const;

private:
    struct Wait {
        BudgetWaiter* waiter;
        uint64_t bytes;
    };
    // Adds bytes to what is held when they fit within the limit; false and nothing held otherwise.
    bool take(uint64_t bytes);

    const uint64_t limit_;
    const uint64_t slack_;
    std::atomic<uint64_t> held_{0};
    // Guards queue_, waitingSince_, every waiter's credit_, and reservations against each other.
    mutable std::mutex mutex_;
    std::deque<Wait> queue_;
    std::chrono::steady_clock::time_point waitingSince_{};  // when queue_ last stopped being empty
};

}  // namespace nubix
