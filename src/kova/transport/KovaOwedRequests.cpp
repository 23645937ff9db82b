/*
 * Keeps the map from request id to account and each account's count in step, by changing both
 * under one mutex.
 */
#include "kova/transport/KovaOwedRequests.h"

#include <iterator>

namespace kova::impl {

void KovaOwedRequests::handedOn(Account& account, uint64_t requestId) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A duplicate id stays with its first account, and no count changes.
    if (owners_.emplace(requestId, &account).second) {
        account.owed_.fetch_add(1, std::memory_order_relaxed);
    }
}

uint64_t KovaOwedRequests::settled(uint64_t requestId) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = owners_.find(requestId);
    if (it == owners_.end()) {
        return kNone;
    }
    // fetch_sub gives the value before the subtraction, so with 3 owed this returns 2.
    const uint64_t left = it->second->owed_.fetch_sub(1, std::memory_order_relaxed) - 1;
    owners_.erase(it);
    return left;
}

void KovaOwedRequests::forget(Account& account) {
    std::lock_guard<std::mutex> lock(mutex_);
    // With its entries gone, a later settled cannot reach the account through a stale pointer.
    for (auto it = owners_.begin(); it != owners_.end();) {
        it = it->second == &account ? owners_.erase(it) : std::next(it);
    }
    account.owed_.store(0, std::memory_order_relaxed);
}

}  // namespace kova::impl
