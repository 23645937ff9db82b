/*
 * Delivers messages to an interface for as long as its channel is open, and hands out the channel
 * ids. A delivery is recorded under the entry's lock but runs outside it, so that close() can
 * refuse new ones and wait for those of other threads. The registry holds shared entries in slots
 * indexed by id: remove() empties the slot, release() then frees the id, and addChannel() takes a
 * free id before it grows the table.
 */
#include "kova/instance/KovaChannelRegistry.h"

#include <algorithm>

#include "kova/codec/KovaErrorCode.h"
#include "kova/codec/U64Json.h"

namespace kova::r0main {

namespace {
// A response to no instance's request id 0 whose result is "channel_released"; only a closed entry looks at it.
// Routing never hands such a response to an entry, since no instance has the caller id all ones. A response,
// because a delivery proxy never cancels one: the release, and the work that waits for it, always happen.
struct Marker {
    std::vector<uint64_t> words;
    Marker() {
        KovaU64JsonWriter writer;
        writer.putWord(0);
        writer.putWord(0);
        writer.putWord(~uint64_t{0});
        writer.putString("channel_released");
        // The header carries the message size, so it replaces the placeholder word once everything
        // else is written.
        writer[0] = u64json::messageHeader(u64json::kResponseKind, writer.size());
        words = writer.words();
    }
};

bool isMarker(const uint64_t* message) {
    const uint64_t* marker = KovaChannelEntry::releaseMarker();
    const size_t size = static_cast<size_t>(marker[0] & u64json::kLow48);
    // Equal headers mean equal lengths, so the comparison stays within the message.
    return message[0] == marker[0] && std::equal(marker, marker + size, message);
}
}  // namespace

const uint64_t* KovaChannelEntry::releaseMarker() {
    static const Marker marker;
    return marker.words.data();
}

void KovaChannelEntry::kovaHandleMessage(const uint64_t* message) {
    // Keeps the entry alive until Done has run, even if the target drops the last other reference.
    std::shared_ptr<KovaChannelEntry> self = shared_from_this();
    bool open = false;
    {
        std::lock_guard lock(mutex_);
        // Check and insertion share one lock; otherwise close() could return between them while a
        // delivery starts.
        open = !closed_;
        if (open) {
            delivering_.insert(std::this_thread::get_id());
        }
    }
    if (!open) {
        if (isMarker(message)) {
            std::function<void()> released;
            {
                std::lock_guard lock(mutex_);
                // Taken out under the lock but run outside it, so the callback may use this entry.
                released = std::move(onReleased_);
                onReleased_ = nullptr;
                released_ = true;
            }
            if (released) {
                released();
            }
        } else if (u64json::topByte(message[0]) == u64json::kRequestKind && onRefused_) {
            onRefused_(message);
        }
        return;
    }
    struct Done {
        KovaChannelEntry& entry;
        ~Done() {
            std::lock_guard lock(entry.mutex_);
            // Erases one element by iterator; erasing by key would also drop the outer deliveries
            // of a nested thread.
            entry.delivering_.erase(entry.delivering_.find(std::this_thread::get_id()));
            entry.idle_.notify_all();
        }
    } done{*this};
    target_->kovaHandleMessage(message);
}

bool KovaChannelEntry::released() const {
    std::lock_guard lock(mutex_);
    return released_;
}

bool KovaChannelEntry::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void KovaChannelEntry::close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    const std::thread::id self = std::this_thread::get_id();
    // The closing thread's own deliveries don't count, or closing from a handler would wait for
    // itself. With two of its own and one foreign, 3 != 2 waits; once the foreign one ends, 2 == 2
    // returns.
    idle_.wait(lock, [&] { return delivering_.size() == delivering_.count(self); });
}

uint64_t KovaChannelRegistry::addChannel(std::shared_ptr<KovaChannelEntry> entry) {
    std::lock_guard lock(mutex_);
    if (!freeIds_.empty()) {
        const uint64_t id = freeIds_.back();
        freeIds_.pop_back();
        slots_[id] = std::move(entry);
        return id;
    }
    slots_.push_back(std::move(entry));
    return slots_.size() - 1;
}

std::shared_ptr<KovaChannelEntry> KovaChannelRegistry::find(uint64_t channelId) const {
    std::lock_guard lock(mutex_);
    return channelId < slots_.size() ? slots_[channelId] : nullptr;
}

std::shared_ptr<KovaChannelEntry> KovaChannelRegistry::remove(uint64_t channelId) {
    std::lock_guard lock(mutex_);
    if (channelId >= slots_.size()) {
        return nullptr;
    }
    return std::move(slots_[channelId]);
}

void KovaChannelRegistry::release(uint64_t channelId) {
    std::lock_guard lock(mutex_);
    // A second release of an id is ignored, since a duplicate in freeIds_ would give two channels
    // the same id.
    if (channelId < slots_.size() && !slots_[channelId] &&
        std::find(freeIds_.begin(), freeIds_.end(), channelId) == freeIds_.end()) {
        freeIds_.push_back(channelId);
    }
}

size_t KovaChannelRegistry::openCount() const {
    const auto entries = all();
    return static_cast<size_t>(
        std::count_if(entries.begin(), entries.end(), [](const auto& entry) { return !entry.second->closed(); }));
}

std::vector<std::pair<uint64_t, std::shared_ptr<KovaChannelEntry>>> KovaChannelRegistry::all() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<uint64_t, std::shared_ptr<KovaChannelEntry>>> result;
    for (uint64_t id = 0; id < slots_.size(); ++id) {
        if (slots_[id]) {
            result.emplace_back(id, slots_[id]);
        }
    }
    return result;
}

}  // namespace kova::r0main
