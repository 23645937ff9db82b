#include "remote/BufferBudget.h"

#include <algorithm>
#include <vector>

namespace nubix {

BufferBudget::BufferBudget(uint64_t limit, uint64_t slack) : limit_(limit), slack_(slack) {}

bool BufferBudget::take(uint64_t bytes) {
    for (uint64_t now = held_.load(std::memory_order_acquire);;) {
        // A reservation larger than the whole limit can only ever be had alone.
        const bool room = bytes > limit_ ? now == 0 : now <= limit_ - bytes;
        if (!room) {
            return false;
        }
        if (held_.compare_exchange_weak(now, now + bytes, std::memory_order_acq_rel)) {
            return true;
        }
    }
}

bool BufferBudget::reserve(BudgetWaiter& waiter, uint64_t bytes) {
    std::lock_guard lock(mutex_);
    if (waiter.credit_ >= bytes) {
        release(waiter.credit_ - bytes);  // room set aside for a larger request that changed meanwhile
        waiter.credit_ = 0;
        return true;
    }
    const bool queued = std::any_of(queue_.begin(), queue_.end(), [&](const Wait& w) { return w.waiter == &waiter; });
    if (!queued) {
        // What was set aside for an earlier, smaller request goes back first: the waiter now needs more.
        release(waiter.credit_);
        waiter.credit_ = 0;
        if (queue_.empty()) {
            if (take(bytes)) {
                return true;
            }
            waitingSince_ = std::chrono::steady_clock::now();
        }
        queue_.push_back({&waiter, bytes});
    }
    return false;
}

bool BufferBudget::charge(uint64_t bytes) {
    const uint64_t hard = hardLimit();
    for (uint64_t now = held_.load(std::memory_order_acquire);;) {
        if (bytes > hard || now > hard - bytes) {
            return false;
        }
        if (held_.compare_exchange_weak(now, now + bytes, std::memory_order_acq_rel)) {
            return true;
        }
    }
}

void BufferBudget::release(uint64_t bytes) {
    if (bytes != 0) {
        held_.fetch_sub(bytes, std::memory_order_acq_rel);
    }
}

void BufferBudget::grantWaiting() {
    std::vector<BudgetWaiter*> granted;
    {
        std::lock_guard lock(mutex_);
        while (!queue_.empty()) {
            const Wait front = queue_.front();
            if (!take(front.bytes)) {
                break;
            }
            front.waiter->credit_ += front.bytes;
            queue_.pop_front();
            granted.push_back(front.waiter);
        }
    }
    for (BudgetWaiter* waiter : granted) {
        waiter->granted();
    }
}

void BufferBudget::forget(BudgetWaiter& waiter) {
    std::lock_guard lock(mutex_);
    std::erase_if(queue_, [&](const Wait& w) { return w.waiter == &waiter; });
    release(waiter.credit_);
    waiter.credit_ = 0;
}

std::optional<std::chrono::steady_clock::time_point> BufferBudget::waitingSince() const {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
        return std::nullopt;
    }
    return waitingSince_;
}

}  // namespace nubix
