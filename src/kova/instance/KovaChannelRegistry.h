#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kova/codec/KovaInterfaces.h"

namespace kova::r0main {

// One route to an interface. Routing hands the proxy the entry itself, never the interface behind it, so a
// channel that closes meanwhile is never reached: a closed entry answers requests with E_not_connected through
// onRefused and drops everything else.
class KovaChannelEntry : public KovaInterface, public std::enable_shared_from_this<KovaChannelEntry> {
public:
    using Refusal = std::function<void(const uint64_t* request)>;

    KovaChannelEntry(KovaInterface* target, std::string connectionInfo, Refusal onRefused)
        : target_(target), connectionInfo_(std::move(connectionInfo)), onRefused_(std::move(onRefused)) {}

    void kovaHandleMessage(const uint64_t* message) override;
    // Refuses further deliveries and waits until those under way on other threads are done.
    void close();
    bool closed() const;
    // Whether the release marker has arrived.
    bool released() const;
    const std::string& connectionInfo() const { return connectionInfo_; }
    // The interface that the channel delivers to.
    const KovaInterface* target() const { return target_; }
    // Delivers as the entry does, with each message marked as one that a remote client sent (KovaClientMessage).
    KovaInterface& fromClient() { return fromClient_; }
    // Runs once, at the first marker that reaches the closed entry.
    void setOnReleased(std::function<void()> onReleased) {
        std::lock_guard lock(mutex_);
        onReleased_ = std::move(onReleased);
    }
    static const uint64_t* releaseMarker();

private:
    struct FromClient : KovaInterface {
        explicit FromClient(KovaChannelEntry& entry) : entry(entry) {}
        void kovaHandleMessage(const uint64_t* message) override {
            const KovaClientMessage mark(message);
            entry.kovaHandleMessage(message);
        }
        KovaChannelEntry& entry;
    };

    KovaInterface* target_;
    FromClient fromClient_{*this};
    const std::string connectionInfo_;
    Refusal onRefused_;
    std::function<void()> onReleased_;
    // Guards closed_, released_ and delivering_.
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    bool closed_ = false;
    bool released_ = false;
    std::multiset<std::thread::id> delivering_;
};

// The channels of the global instance by id. Ids are reused last freed first; an id is freed only when its
// entry was released. Thread-safe.
class KovaChannelRegistry {
public:
    uint64_t addChannel(std::shared_ptr<KovaChannelEntry> entry);
    // The open entry of the id, or null.
    std::shared_ptr<KovaChannelEntry> find(uint64_t channelId) const;
    // Takes the entry out of its slot; the id stays taken until release(id).
    std::shared_ptr<KovaChannelEntry> remove(uint64_t channelId);
    void release(uint64_t channelId);
    // The entries that are neither removed nor closed.
    size_t openCount() const;
    // Every open entry, for the teardown.
    std::vector<std::pair<uint64_t, std::shared_ptr<KovaChannelEntry>>> all() const;

private:
    // Guards slots_ and freeIds_.
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<KovaChannelEntry>> slots_;
    std::vector<uint64_t> freeIds_;
};

}  // namespace kova::r0main
