/*
 * Keeps count of the requests each client has outstanding and of the bytes unsent on its socket,
 * and derives from both whether the client is held. A request enters owed_ in handedOn and leaves
 * it when it reaches its target or when its answer is routed; a routed answer may then wait in the
 * recipient's incoming_ until answerDone. The queued and sent calls move the stream offsets. One
 * mutex guards all of this state, and methods that can free a client note the wake under it and
 * call the wake function after releasing it.
 */
#include "kova/transport/KovaHoldBack.h"

#include <algorithm>

namespace kova::impl {

KovaHoldBack::Client::~Client() {
    // This must come before the lock, because leave takes the same non-recursive mutex.
    owner_.leave(*this);
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    owner_.clients_.erase(this);
    // A later client may have joined with the same channel and replaced the entry, which must then
    // stay.
    if (auto it = owner_.byChannel_.find(channel_); it != owner_.byChannel_.end() && it->second == this) {
        owner_.byChannel_.erase(it);
    }
}

KovaHoldBack::KovaHoldBack(std::function<void()> wake, bool countsRequests)
    : wake_(std::move(wake)), countsRequests_(countsRequests) {}

KovaHoldBack::~KovaHoldBack() = default;

std::unique_ptr<KovaHoldBack::Client> KovaHoldBack::join(uint64_t sendLimit, const r0main::KovaInterface* channel) {
    // The client is declared before the lock so that, if registering it throws, the mutex is
    // released before the client's destructor takes it.
    std::unique_ptr<Client> client(new Client(*this, sendLimit, channel));
    std::lock_guard<std::mutex> lock(mutex_);
    clients_.insert(client.get());
    if (channel != nullptr) {
        byChannel_[channel] = client.get();
    }
    return client;
}

// The sent offset can run ahead of the queued one when reports arrive out of order, so the
// comparison keeps the subtraction from wrapping. With a send limit of 1000, 500 unsent bytes do
// not hold the client and 501 do.
bool KovaHoldBack::heldLocked(const Client& client) {
    const uint64_t unsent = client.queuedEnd_ > client.sentEnd_ ? client.queuedEnd_ - client.sentEnd_ : 0;
    return client.owed_ >= kMaxOwedRequests || unsent > client.heldBytes_;
}

// The flag is only raised, so one operation that frees several clients causes a single wake.
void KovaHoldBack::unpauseIfFreedLocked(Client& client, bool& wake) {
    if (client.paused_ && !heldLocked(client)) {
        client.paused_ = false;
        wake = true;
    }
}

void KovaHoldBack::settleLocked(Client& client, bool& wake) {
    if (client.owed_ > 0) {
        --client.owed_;
    }
    unpauseIfFreedLocked(client, wake);
}

void KovaHoldBack::callWake(bool wake) const {
    if (wake && wake_) {
        wake_();
    }
}

// A client's owed_ count equals its entries in the owed_ map plus the incoming_ entries of all
// clients that name it as from. Every change to one side must keep the other in step.
void KovaHoldBack::handedOn(Client& from, uint64_t requestId) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (from.left_ || !countsRequests_) {
        return;
    }
    owed_[requestId].push_back(&from);
    ++from.owed_;
}

// The client's own count is left alone: the caller must either settle it or carry the debt on in
// an incoming_ entry. Emptied lists are erased, so front always has an element.
KovaHoldBack::Client* KovaHoldBack::takeOwedLocked(uint64_t requestId) {
    auto it = owed_.find(requestId);
    if (it == owed_.end()) {
        return nullptr;
    }
    Client* from = it->second.front();
    it->second.pop_front();
    if (it->second.empty()) {
        owed_.erase(it);
    }
    return from;
}

void KovaHoldBack::requestReached(Client& /*to*/, uint64_t requestId) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Client* from = takeOwedLocked(requestId); from != nullptr) {
            settleLocked(*from, wake);
        }
    }
    callWake(wake);
}

// Ask this before answerDone, which removes the entry it looks for.
bool KovaHoldBack::answersAnother(const Client& to, uint64_t requestId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(to.incoming_.begin(), to.incoming_.end(), [&](const Client::Incoming& incoming) {
        return incoming.requestId == requestId && incoming.from != &to;
    });
}

void KovaHoldBack::queued(Client& to, Unit unit, uint64_t end) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (to.left_) {
        return;
    }
    to.queuedEnd_ = std::max(to.queuedEnd_, end);
    // A message that the socket has already sent by the time it is reported is not counted as
    // waiting.
    if (unit == Unit::other && end > to.sentEnd_) {
        // Senders on several threads may report their messages out of order.
        to.othersUnsent_.insert(std::upper_bound(to.othersUnsent_.begin(), to.othersUnsent_.end(), end), end);
    }
}

bool KovaHoldBack::overflows(const Client& to, Unit unit, uint64_t unsent, uint64_t sendLimit) const {
    if (unit != Unit::other) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // A send limit below kMinQueueBound is raised to it. Exactly the bound in bytes still passes,
    // whereas kMaxQueuedMessages waiting messages already overflow.
    return unsent > queueBound(sendLimit) || to.othersUnsent_.size() >= kMaxQueuedMessages;
}

void KovaHoldBack::sent(Client& to, uint64_t sentEnd) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!to.left_) {
            to.sentEnd_ = std::max(to.sentEnd_, sentEnd);
            // With ends 100, 200 and 300 and 250 bytes sent, only 300 remains: a partly sent
            // message still counts.
            while (!to.othersUnsent_.empty() && to.othersUnsent_.front() <= to.sentEnd_) {
                to.othersUnsent_.pop_front();
            }
            unpauseIfFreedLocked(to, wake);
        }
    }
    callWake(wake);
}

void KovaHoldBack::answerDone(Client& to, uint64_t requestId) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Answers that share an id are matched in the order routing announced them.
        auto it = std::find_if(to.incoming_.begin(), to.incoming_.end(), [requestId](const Client::Incoming& incoming) {
            return incoming.requestId == requestId;
        });
        if (it == to.incoming_.end()) {
            return;
        }
        Client* from = it->from;
        to.incoming_.erase(it);
        settleLocked(*from, wake);
    }
    callWake(wake);
}

bool KovaHoldBack::holdsBack(const Client& client) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heldLocked(client);
}

bool KovaHoldBack::pauseIfHeld(Client& client) {
    std::lock_guard<std::mutex> lock(mutex_);
    // This also clears the pause of a client that is no longer held.
    client.paused_ = heldLocked(client);
    return client.paused_;
}

void KovaHoldBack::leave(Client& client) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The destructor calls leave again after an explicit call, so a second run must do
        // nothing.
        if (client.left_) {
            return;
        }
        client.left_ = true;
        // The answers on their way here are owed no more: nobody is left to take them.
        for (const Client::Incoming& incoming : client.incoming_) {
            // Its own count is reset below; settling it here could request a wake for a client
            // that is going away.
            if (incoming.from != &client) {
                settleLocked(*incoming.from, wake);
            }
        }
        client.incoming_.clear();
        // What it owes, and the answers on their way to others for it, count for nobody.
        for (auto it = owed_.begin(); it != owed_.end();) {
            std::deque<Client*>& owners = it->second;
            owners.erase(std::remove(owners.begin(), owners.end(), &client), owners.end());
            it = owners.empty() ? owed_.erase(it) : std::next(it);
        }
        // These entries point at the leaving client and would dangle once it is destroyed; a later
        // answerDone for one simply finds nothing.
        for (Client* other : clients_) {
            std::erase_if(other->incoming_,
                          [&client](const Client::Incoming& incoming) { return incoming.from == &client; });
        }
        client.owed_ = 0;
        client.queuedEnd_ = 0;
        client.sentEnd_ = 0;
        client.othersUnsent_.clear();
        client.paused_ = false;
    }
    callWake(wake);
}

void KovaHoldBack::answerRouted(uint64_t requestId, const uint64_t* /*message*/, const r0main::KovaInterface* channel) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Client* client = takeOwedLocked(requestId);
        if (client == nullptr) {
            return;
        }
        const auto found = channel != nullptr ? byChannel_.find(channel) : byChannel_.end();
        // A client that has left but is not yet destroyed is still in byChannel_, and an entry
        // given to it would never be settled.
        Client* recipient = found != byChannel_.end() && !found->second->left_ ? found->second : nullptr;
        if (recipient != nullptr) {
            recipient->incoming_.push_back({requestId, client});
        } else {
            settleLocked(*client, wake);
        }
    }
    callWake(wake);
}

}  // namespace kova::impl
