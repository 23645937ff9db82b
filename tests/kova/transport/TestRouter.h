#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaErrorCode.h"
#include "kova/codec/KovaInterfaces.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/U64Json.h"

namespace kova::transport_test {

using namespace kova::r0main;

// A small stand-in for the global instance: channels, instances registered on them, and a few functions of
// instance 1 ("instance_ping" echoes its "value", "test_bulk" answers a text of "value" bytes, "test_wait" is
// answered by releaseWaits,
// "simulation_requestShutdown" is counted). Requests that the
// test sends to clients come back as responses to callers with ids below 100, which it keeps. Delivery is
// direct; unregistering a channel waits for the deliveries under way on it.
class TestRouter : public KovaConnectionInterface, public KovaAnswerRouting, public KovaInterface {
public:
    static constexpr uint64_t kEngine = 1;
    static constexpr uint64_t kFirstClientInstance = 100;

    ~TestRouter() override { waitUntilReleased(); }

    uint64_t registerKovaInterfaceChannel(KovaInterface* iface) override {
        return registerKovaInterfaceChannel(iface, "?");
    }
    uint64_t registerKovaInterfaceChannel(KovaInterface* iface, const std::string& info) override {
        std::lock_guard lock(mutex_);
        const uint64_t id = nextChannel_++;
        channels_[id] = {iface, info, 0};
        return id;
    }
    void unregisterKovaInterfaceChannel(uint64_t channelId) override {
        std::unique_lock lock(mutex_);
        ++unregistered_;
        for (auto it = instances_.begin(); it != instances_.end();) {
            it = it->second == channelId ? instances_.erase(it) : std::next(it);
        }
        changed_.wait(lock, [&] { return channels_[channelId].active == 0; });
        channels_.erase(channelId);
        changed_.notify_all();
    }
    int32_t processAsyncMessages(bool) override { return E_current_thread_does_not_have_a_message_queue; }
    KovaInterface* getKovaInterface() override { return this; }
    void setAnswerObserver(KovaAnswerObserver* observer) override {
        std::lock_guard lock(observerMutex_);
        observer_ = observer;
    }
    void removeAnswerObserver(KovaAnswerObserver* observer) override {
        std::lock_guard lock(observerMutex_);
        if (observer_ == observer) {
            observer_ = nullptr;
        }
    }
    // Tells the observer of an answer that routing takes, as the global instance does.
    void noteAnswer(uint64_t requestId, const uint64_t* message, const KovaInterface* channel = nullptr) {
        std::lock_guard lock(observerMutex_);
        if (observer_ != nullptr) {
            observer_->answerRouted(requestId, message, channel);
        }
    }

    void kovaHandleMessage(const uint64_t* message) override {
        const size_t size = static_cast<size_t>(getU64JsonValueSize(message[0]));
        {
            std::lock_guard lock(mutex_);
            routed_.emplace_back(message, message + size);
            changed_.notify_all();
        }
        const unsigned kind = u64json::topByte(message[0]);
        if (kind == u64json::kResponseKind) {
            const uint64_t caller = message[2];
            noteAnswer(message[1], message, channelOf(caller));
            if (caller < kFirstClientInstance) {
                if (local_ != nullptr && caller == localId_) {
                    local_->kovaHandleMessage(message);
                    return;
                }
                std::lock_guard lock(mutex_);
                responses_[message[1]].assign(message, message + size);
                changed_.notify_all();
                return;
            }
            deliverToInstance(caller, message);
            return;
        }
        KovaReceivedRequest request(message, size);
        if (request.targetInstanceId() == 0 && request.method() == "instanceRegistry_registerInstance") {
            uint64_t channel = 0;
            request.getArg(KovaU64JsonStringConstant("channelId"), channel);
            uint64_t instance;
            {
                std::lock_guard lock(mutex_);
                instance = nextInstance_++;
                instances_[instance] = channel;
            }
            KovaU64JsonObjectWriter result = request.beginResult().beginObject();
            result.member(KovaU64JsonStringConstant("instId")).putU64(instance);
            result.end();
            noteAnswer(request.requestId(), nullptr);
            deliverToChannel(channel, request.finishResponse());
            return;
        }
        const auto answer = [&](const uint64_t* response) {
            if (request.isNotification()) {
                return;
            }
            noteAnswer(request.requestId(), response);
            if (local_ != nullptr && request.callerInstanceId() == localId_) {
                local_->kovaHandleMessage(response);
            } else {
                deliverToInstance(request.callerInstanceId(), response);
            }
        };
        if (request.targetInstanceId() == kEngine && request.method() == "test_throw") {
            throw KovaInternalError("the router failed");
        }
        if (request.targetInstanceId() == kEngine && request.method() == "instance_ping") {
            uint64_t value = 0;
            request.getOptionalArg(KovaU64JsonStringConstant("value"), value);
            request.beginResult().putU64(value);
            answer(request.finishResponse());
        } else if (request.targetInstanceId() == kEngine && request.method() == "test_bulk") {
            uint64_t bytes = 0;
            request.getOptionalArg(KovaU64JsonStringConstant("value"), bytes);
            request.beginResult().putString(std::string(bytes, 'b'));
            answer(request.finishResponse());
        } else if (request.targetInstanceId() == kEngine && request.method() == "test_wait") {
            const uint64_t* response = request.setNullResponse();
            std::lock_guard lock(mutex_);
            waits_.emplace_back(response, response + request.response().size());
            changed_.notify_all();
        } else if (request.targetInstanceId() == kEngine && request.method() == "tcpServer_stop") {
            if (onStop) {
                onStop();
            }
            answer(request.setNullResponse());
        } else if (request.targetInstanceId() == kEngine && request.method() == "simulation_requestShutdown") {
            const uint64_t* response = request.setNullResponse();
            {
                std::lock_guard lock(mutex_);
                ++shutdownRequests_;
                changed_.notify_all();
                if (holdShutdownAnswers_) {
                    heldAnswers_.emplace_back(response, response + request.response().size());
                    return;
                }
            }
            answer(response);
        } else if (request.targetInstanceId() >= kFirstClientInstance && hold(message, size)) {
        } else if (deliverToInstance(request.targetInstanceId(), message)) {
        } else {
            answer(request.setErrorResponse(E_unknown_instance_id, "unknown instance id", ""));
        }
    }

    // The interface of the channel of a client's instance, or null.
    const KovaInterface* channelOf(uint64_t instance) {
        std::lock_guard lock(mutex_);
        auto it = instances_.find(instance);
        auto channel = it == instances_.end() ? channels_.end() : channels_.find(it->second);
        return channel == channels_.end() ? nullptr : channel->second.iface;
    }

    // Sends words to the channel of a client's instance, as the global instance routes them.
    bool deliverToInstance(uint64_t instance, const uint64_t* message) {
        uint64_t channel;
        {
            std::lock_guard lock(mutex_);
            auto it = instances_.find(instance);
            if (it == instances_.end()) {
                return false;
            }
            channel = it->second;
        }
        return deliverToChannel(channel, message);
    }

    bool deliverToChannel(uint64_t channelId, const uint64_t* message) {
        KovaInterface* target;
        {
            std::lock_guard lock(mutex_);
            auto it = channels_.find(channelId);
            if (it == channels_.end()) {
                return false;
            }
            ++it->second.active;
            target = it->second.iface;
        }
        target->kovaHandleMessage(message);
        std::lock_guard lock(mutex_);
        --channels_[channelId].active;
        changed_.notify_all();
        return true;
    }

    // The response the router kept for a request the test sent, waiting at most timeout.
    std::vector<uint64_t> waitForResponse(uint64_t requestId, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return responses_.count(requestId) != 0; });
        auto it = responses_.find(requestId);
        return it == responses_.end() ? std::vector<uint64_t>{} : it->second;
    }
    size_t responseCount(uint64_t requestId) {
        std::lock_guard lock(mutex_);
        return responses_.count(requestId);
    }

    template <class Predicate>
    bool waitUntil(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return predicate(*this); });
    }
    // Wakes waitUntil after a change that the router does not see.
    void poke() { changed_.notify_all(); }

    // Only under waitUntil, or after the server stopped.
    size_t channelCount() const { return channels_.size(); }
    size_t instanceCount() const { return instances_.size(); }
    int shutdownRequests() const { return shutdownRequests_; }
    size_t routedCount() const { return routed_.size(); }
    // The place in the routed messages after the last notification, 0 before the first.
    size_t lastNotificationAt() const {
        for (size_t i = routed_.size(); i > 0; --i) {
            if (u64json::topByte(routed_[i - 1][0]) == u64json::kNotificationKind) {
                return i;
            }
        }
        return 0;
    }
    int unregistered() const { return unregistered_; }
    std::vector<std::vector<uint64_t>> routed() {
        std::lock_guard lock(mutex_);
        return routed_;
    }
    std::map<uint64_t, std::string> channelInfos() {
        std::lock_guard lock(mutex_);
        std::map<uint64_t, std::string> infos;
        for (const auto& [id, channel] : channels_) {
            infos[id] = channel.info;
        }
        return infos;
    }

    // Requests to clients' instances wait, as they wait for a busy simulation thread, until
    // releaseRequestsToClients hands them over on a thread of the router's own, in one run as a simulation thread
    // that drains its queue does (KovaDeliveryRun); later ones go at once again. beforeLast, when given, runs on
    // that thread before the last delivery of the run.
    void holdRequestsToClients() { holdRequestsToClients_ = true; }
    void releaseRequestsToClients(std::function<void()> beforeLast = {}) {
        std::vector<std::vector<uint64_t>> held;
        {
            std::lock_guard lock(mutex_);
            holdRequestsToClients_ = false;
            held.swap(held_);
        }
        releaser_ = std::thread([this, held = std::move(held), beforeLast = std::move(beforeLast)] {
            for (size_t i = 0; i < held.size(); ++i) {
                const bool last = i + 1 == held.size();
                if (last && beforeLast) {
                    beforeLast();
                }
                const KovaDeliveryRun run(!last);
                deliverToInstance(held[i][2], held[i].data());
            }
        });
    }
    size_t heldCount() const { return held_.size(); }  // only under waitUntil
    // Waits until the requests released are handed over.
    void waitUntilReleased() {
        if (releaser_.joinable()) {
            releaser_.join();
        }
    }
    // Keeps the answers to "simulation_requestShutdown" back, as an engine busy on its own thread would, until
    // releaseShutdownAnswers hands them to the local sender.
    void holdShutdownAnswers() {
        std::lock_guard lock(mutex_);
        holdShutdownAnswers_ = true;
    }
    void releaseShutdownAnswers() {
        std::vector<std::vector<uint64_t>> held;
        {
            std::lock_guard lock(mutex_);
            holdShutdownAnswers_ = false;
            held.swap(heldAnswers_);
        }
        for (const std::vector<uint64_t>& response : held) {
            local_->kovaHandleMessage(response.data());
        }
    }

    // Routes the answers to every "test_wait" so far, which instance 1 keeps until then.
    void releaseWaits() {
        std::vector<std::vector<uint64_t>> held;
        {
            std::lock_guard lock(mutex_);
            held.swap(waits_);
        }
        for (const std::vector<uint64_t>& response : held) {
            kovaHandleMessage(response.data());
        }
    }
    size_t waitCount() const { return waits_.size(); }  // only under waitUntil

    // Runs on the delivering thread when instance 1 is asked for "tcpServer_stop"; set before clients connect.
    std::function<void()> onStop;

    // Where responses to the in-process sender of instance localId go.
    void setLocal(KovaInterface* local, uint64_t localId) {
        local_ = local;
        localId_ = localId;
    }

private:
    // Keeps a request to a client while requests to clients are held.
    bool hold(const uint64_t* message, size_t size) {
        std::lock_guard lock(mutex_);
        if (!holdRequestsToClients_) {
            return false;
        }
        held_.emplace_back(message, message + size);
        return true;
    }

    struct Channel {
        KovaInterface* iface = nullptr;
        std::string info;
        int active = 0;
    };

    std::mutex observerMutex_;  // guards observer_, and is held while it is told
    KovaAnswerObserver* observer_ = nullptr;
    std::mutex mutex_;  // guards every member below, and the counts that waitUntil reads
    std::condition_variable changed_;
    std::map<uint64_t, Channel> channels_;
    std::map<uint64_t, uint64_t> instances_;  // instance id to channel id
    std::map<uint64_t, std::vector<uint64_t>> responses_;
    std::vector<std::vector<uint64_t>> routed_;
    uint64_t nextChannel_ = 1;
    uint64_t nextInstance_ = kFirstClientInstance;
    int shutdownRequests_ = 0;
    bool holdShutdownAnswers_ = false;
    std::vector<std::vector<uint64_t>> heldAnswers_;
    std::vector<std::vector<uint64_t>> waits_;
    int unregistered_ = 0;
    KovaInterface* local_ = nullptr;
    uint64_t localId_ = 0;
    std::atomic<bool> holdRequestsToClients_{false};  // changed under mutex_
    std::vector<std::vector<uint64_t>> held_;
    std::thread releaser_;
};

}  // namespace kova::transport_test
