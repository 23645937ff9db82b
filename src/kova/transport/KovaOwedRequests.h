#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace kova::impl {

// The requests that the clients of one server handed on and that the process itself still has to answer or to
// deliver, one count per client. The simulation answers on its own thread, after the client's frames were read, so
// without such a count a client that does not take its answers could have any number of them made for it. A
// request to another client leaves the count once that client's socket has taken its last byte: from then on it
// is that client's to answer, so that a client that reads but never answers holds back none of its callers. Until
// then it waits in the process, so that the callers of a client that never reads are held back instead of filling
// its send buffer and stopping whichever thread routes to it.
//
// All operations may be called on any thread. An account must be forgotten before it is destroyed.
class KovaOwedRequests {
public:
    static constexpr uint64_t kNone = ~uint64_t{0};

    class Account {
    public:
        // Requests of this client that the process still has to answer or to deliver.
        uint64_t owedByProcess() const { return owed_.load(std::memory_order_relaxed); }

    private:
        friend class KovaOwedRequests;
        std::atomic<uint64_t> owed_{0};  // changed under the ledger's mutex
    };

    // The client of account handed a request on. A request id that is already owed is not counted again.
    void handedOn(Account& account, uint64_t requestId);
    // The process owes the request no longer: the socket of the client it was sent to has taken it, and that
    // client owes its answer from now on, or its answer is being framed to a client. Gives the count that the
    // request left, as it is now, or kNone when no count had it.
    uint64_t settled(uint64_t requestId);
    // The client is gone: its requests are no longer counted.
    void forget(Account& account);

private:
    std::mutex mutex_;                               // guards owners_ and the counts of the accounts
    std::unordered_map<uint64_t, Account*> owners_;  // request id to the account that owes it
};

}  // namespace kova::impl
