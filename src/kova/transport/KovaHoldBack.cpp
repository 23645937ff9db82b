#include "kova/transport/KovaHoldBack.h"

#include <algorithm>

namespace kova::impl {

namespace {
// The message that the calling thread is handing on for a client, if any.
thread_local const uint64_t* handedOnForClient = nullptr;
}  // namespace

KovaHoldBack::FromClient::FromClient(const uint64_t* message) : previous_(handedOnForClient) {
    handedOnForClient = message;
}

KovaHoldBack::FromClient::~FromClient() {
    handedOnForClient = previous_;
}

KovaHoldBack::Client::~Client() {
    owner_.leave(*this);
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    owner_.clients_.erase(this);
}

KovaHoldBack::KovaHoldBack(std::function<void()> wake) : wake_(std::move(wake)) {}

KovaHoldBack::~KovaHoldBack() = default;

std::unique_ptr<KovaHoldBack::Client> KovaHoldBack::join(uint64_t sendLimit, const r0main::KovaInterface* channel) {
    std::unique_ptr<Client> client(new Client(*this, sendLimit, channel));
    std::lock_guard<std::mutex> lock(mutex_);
    clients_.insert(client.get());
    return client;
}

bool KovaHoldBack::heldLocked(const Client& client) const {
    return client.owed_ >= kMaxOwedRequests || client.unsentAnswers_ >= kMaxUnsentAnswers ||
           client.bytes_ >= client.heldBytes_;
}

void KovaHoldBack::unpauseIfFreedLocked(Client& client, bool& wake) {
    if (client.paused_ && !heldLocked(client)) {
        client.paused_ = false;
        wake = true;
    }
}

void KovaHoldBack::settleLocked(Client& client, bool& wake) {
    --client.owed_;
    unpauseIfFreedLocked(client, wake);
}

void KovaHoldBack::callWake(bool wake) const {
    if (wake && wake_) {
        wake_();
    }
}

void KovaHoldBack::handedOn(Client& from, uint64_t requestId) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (from.left_) {
        return;
    }
    owed_[requestId].push_back(&from);
    ++from.owed_;
}

void KovaHoldBack::queued(Client& to, Unit unit, uint64_t requestId, uint64_t bytes, uint64_t end) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Client::Queued queued{end, bytes, &to, unit, false};
        if (unit == Unit::request) {
            // A request that a client handed on counts against that client, and stays owed until it is sent.
            auto it = owed_.find(requestId);
            if (it != owed_.end()) {
                queued.charged = it->second.front();
                queued.owed = true;
                it->second.pop_front();
                if (it->second.empty()) {
                    owed_.erase(it);
                }
            }
        } else if (unit == Unit::answer) {
            // An answer to another client's request counts against that client, and keeps it owed until sent.
            auto it =
                std::find_if(to.incoming_.begin(), to.incoming_.end(),
                             [requestId](const Client::Incoming& incoming) { return incoming.requestId == requestId; });
            if (it != to.incoming_.end()) {
                queued.charged = it->from;
                queued.owed = true;
                to.incoming_.erase(it);
            }
        }
        if (to.left_) {
            // It is never sent: it counts no bytes, and a request is owed no more.
            queued.bytes = 0;
            queued.unit = unit == Unit::answer ? Unit::transport : unit;
            releaseLocked(queued, wake);
        } else {
            queued.charged->bytes_ += bytes;
            queued.charged->unsentAnswers_ += unit == Unit::answer ? 1 : 0;
            if (end <= to.sentEnd_) {
                releaseLocked(queued, wake);
            } else {
                // Senders on several threads may report their messages out of order.
                auto at = std::upper_bound(to.queued_.begin(), to.queued_.end(), end,
                                           [](uint64_t e, const Client::Queued& q) { return e < q.end; });
                to.queued_.insert(at, queued);
            }
        }
    }
    callWake(wake);
}

void KovaHoldBack::releaseLocked(const Client::Queued& queued, bool& wake) {
    Client* charged = queued.charged;
    if (charged == nullptr) {
        return;
    }
    charged->bytes_ -= queued.bytes;
    charged->unsentAnswers_ -= queued.unit == Unit::answer ? 1 : 0;
    charged->owed_ -= queued.owed ? 1 : 0;
    unpauseIfFreedLocked(*charged, wake);
}

void KovaHoldBack::sent(Client& to, uint64_t sentEnd) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        to.sentEnd_ = std::max(to.sentEnd_, sentEnd);
        while (!to.queued_.empty() && to.queued_.front().end <= to.sentEnd_) {
            const Client::Queued queued = to.queued_.front();
            to.queued_.pop_front();
            releaseLocked(queued, wake);
        }
    }
    callWake(wake);
}

bool KovaHoldBack::holdsBack(const Client& client) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heldLocked(client);
}

bool KovaHoldBack::pauseIfHeld(Client& client) {
    std::lock_guard<std::mutex> lock(mutex_);
    client.paused_ = heldLocked(client);
    return client.paused_;
}

void KovaHoldBack::leave(Client& client) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (client.left_) {
            return;
        }
        client.left_ = true;
        // Its recipient gone, a request queued here is owed no more, nor one whose answer was on its way here.
        for (const Client::Queued& queued : client.queued_) {
            releaseLocked(queued, wake);
        }
        client.queued_.clear();
        for (const Client::Incoming& incoming : client.incoming_) {
            settleLocked(*incoming.from, wake);
        }
        client.incoming_.clear();
        for (auto it = owed_.begin(); it != owed_.end();) {
            std::deque<Client*>& owners = it->second;
            owners.erase(std::remove(owners.begin(), owners.end(), &client), owners.end());
            it = owners.empty() ? owed_.erase(it) : std::next(it);
        }
        // What it sent to others still waits there, charged to nobody, and the answers on their way to others are
        // owed to nobody.
        for (Client* other : clients_) {
            for (Client::Queued& queued : other->queued_) {
                if (queued.charged == &client) {
                    queued.charged = nullptr;
                }
            }
            std::erase_if(other->incoming_,
                          [&client](const Client::Incoming& incoming) { return incoming.from == &client; });
        }
        client.owed_ = 0;
        client.bytes_ = 0;
        client.unsentAnswers_ = 0;
        client.paused_ = false;
    }
    callWake(wake);
}

void KovaHoldBack::answerRouted(uint64_t requestId, const uint64_t* message, const r0main::KovaInterface* channel) {
    if (message != nullptr && message == handedOnForClient) {
        return;  // a client's answer: what the process owed for that request was settled when it was sent
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = owed_.find(requestId);
        if (it == owed_.end()) {
            return;
        }
        Client* client = it->second.front();
        it->second.pop_front();
        if (it->second.empty()) {
            owed_.erase(it);
        }
        Client* recipient = nullptr;
        if (channel != nullptr && channel != client->channel_) {
            for (Client* other : clients_) {
                if (other->channel_ == channel && !other->left_) {
                    recipient = other;
                    break;
                }
            }
        }
        if (recipient != nullptr) {
            recipient->incoming_.push_back({requestId, client});
        } else {
            settleLocked(*client, wake);
        }
    }
    callWake(wake);
}

}  // namespace kova::impl
