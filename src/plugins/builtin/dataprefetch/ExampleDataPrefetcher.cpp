/*
 * Turns the accesses of one cache into prefetches, driven by notifyAccess(). Each access advances
 * a clock, now_, records a hit or miss in the history and may issue one prefetch from the stream
 * table. A miss then goes on to the stride table, where a repeated stride fills a slot of the
 * stream table for later accesses to draw on. Issued addresses are remembered in a ring and a
 * matching map, which lead a later hit back to a stream and extend it. Ages in the tables are
 * measured in accesses, not in simulated time.
 */
#include "plugins/builtin/dataprefetch/ExampleDataPrefetcher.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <utility>

#include "plugins/builtin/dataprefetch/DataPrefetchPlugin.h"

namespace {

// Clears the low 6 bits: 0x1234 becomes 0x1200.
constexpr uint64_t kLineMask = ~(ExampleDataPrefetcher::kLineSize - 1);
constexpr uint64_t kPageOffsetMask = ExampleDataPrefetcher::kPageSize - 1;

// The XOR keeps only the bits that differ, so any difference above the low 12 bits means another
// page. 0x1FC0 and 0x2000 are 64 bytes apart but give 0x3FC0, hence different pages.
bool samePage(uint64_t a, uint64_t b) {
    return (a ^ b) <= kPageOffsetMask;
}

uint32_t boundTableSize(uint32_t size) {
    return std::clamp(size, ExampleDataPrefetcher::kMinTableSize, ExampleDataPrefetcher::kMaxTableSize);
}

}  // namespace

ExampleDataPrefetcher::Settings ExampleDataPrefetcher::readSettings(const DataPrefetchPlugin& plugin) {
    Settings settings;
    // Pairs each id with the member it sets; a parameter that was not given leaves the member's
    // initial value in place.
    const std::pair<uint32_t, uint32_t Settings::*> numbers[] = {
        {kParamHistoryLength, &Settings::historyLength},   {kParamHistoryThreshold, &Settings::historyThreshold},
        {kParamLfbEntries, &Settings::lfbEntries},         {kParamPfCount, &Settings::pfCount},
        {kParamPfTrackerCount, &Settings::pfTrackerCount}, {kParamPfInitialNumber, &Settings::pfInitialNumber},
        {kParamMbsExpire, &Settings::mbsExpire},
    };
    for (const auto& [id, member] : numbers) {
        if (std::optional<uint32_t> value = plugin.getParameter(id)) {
            settings.*member = *value;
        }
    }
    if (std::optional<uint32_t> value = plugin.getParameter(kParamPrefetchAllLevels)) {
        settings.prefetchAllLevels = *value != 0;
    }
    // The tables are sized by these three: none may be empty, nor so large that it exhausts memory.
    settings.lfbEntries = boundTableSize(settings.lfbEntries);
    settings.pfCount = boundTableSize(settings.pfCount);
    settings.pfTrackerCount = boundTableSize(settings.pfTrackerCount);
    return settings;
}

// settings_ must be declared before historyMask_, which is computed from it. A length of 12 gives
// the mask 0xFFF. Lengths from 64 up take all ones, as a shift by 64 is undefined, and a length of
// 0 keeps the history at 0, so misses never hold back the streams.
ExampleDataPrefetcher::ExampleDataPrefetcher(const DataPrefetchPlugin& plugin, DataCacheInterface& cache)
    : cache_(cache),
      settings_(readSettings(plugin)),
      historyMask_(settings_.historyLength >= 64 ? ~uint64_t{0} : (uint64_t{1} << settings_.historyLength) - 1),
      levelCount_(cache.getLevelCount()),
      name_(plugin.name()) {
    reset();
}

void ExampleDataPrefetcher::printStatistics() {
    std::printf("%s: %" PRIu64 " prefetches issued\n", name_.c_str(), prefetchesIssued_);
    std::printf("%s: %" PRIu64 " hits detected on recent prefetches\n", name_.c_str(), hitsDetected_);
    std::fflush(stdout);
}

// The ring and the map mirror each other and must be cleared together. The clock, the miss
// history, the random state and the two statistics carry on.
void ExampleDataPrefetcher::reset() {
    strides_.assign(settings_.lfbEntries, StrideEntry{});
    streams_.assign(settings_.pfCount, Stream{});
    tracked_.assign(settings_.pfTrackerCount, TrackedPrefetch{});
    trackIndex_ = 0;
    nextStream_ = 0;
    recentPrefetches_.clear();
}

void ExampleDataPrefetcher::notifyAccess(uint64_t, uint64_t, uint64_t address, uint64_t attributes) {
    ++now_;
    // Asked before anything is issued, so that this access's own prefetch cannot turn its miss
    // into a hit.
    const bool present = cache_.isPresent(address, attributes, DataCacheInterface::kAnyLevel);
    history_ = (history_ << 1) & historyMask_;
    if (!present) {
        history_ |= 1;
    } else if (auto recent = recentPrefetches_.find(address); recent != recentPrefetches_.end()) {
        // The credit goes to whichever stream now has the index recorded at the prefetch.
        ++streams_[recent->second.stream].credit;
        ++hitsDetected_;
    }
    // With a threshold of 3, the history 1011 still lets a prefetch out and 1111 does not. Issuing
    // comes before learning, so a stream started by this miss sends its first prefetch on a later
    // access at the earliest.
    if (static_cast<uint32_t>(std::popcount(history_)) <= settings_.historyThreshold) {
        issueFromStreams();
    }
    if (present) {
        return;
    }
    const uint64_t line = address & kLineMask;
    expireStrides();
    // A line that an entry already covers takes no entry of its own.
    if (!matchStrides(line)) {
        takeStrideEntry(line, attributes);
    }
}

void ExampleDataPrefetcher::issueFromStreams() {
    // The tables hold at least kMinTableSize entries once constructed; the checks keep that assumption local.
    const auto count = static_cast<uint32_t>(streams_.size());
    if (count == 0) {
        return;
    }
    // Serves the first valid stream at or after nextStream_, and no other.
    for (uint32_t step = 0; step < count; ++step) {
        const uint32_t index = (nextStream_ + step) % count;
        Stream& stream = streams_[index];
        if (!stream.valid) {
            continue;
        }
        issuePrefetch(stream.nextAddress, stream.attributes, index);
        // A stream configured with no credit still ends after its first prefetch.
        if (stream.credit > 0) {
            --stream.credit;
        }
        // The stride is sign-extended first, so that adding -64 steps back: 0x1080 becomes 0x1040.
        stream.nextAddress += static_cast<uint64_t>(static_cast<int64_t>(stream.stride));
        stream.lastUsed = now_;
        // Tests the address after the one just issued. A stream started at 0x1F40 with stride 64
        // issues 0x1F80 and 0x1FC0, then meets 0x2000 and ends even with credit left.
        if (!samePage(stream.startLine, stream.nextAddress) || stream.credit == 0) {
            stream.valid = false;
        }
        break;
    }
    // Moves one place from the old starting point, not past the stream served: from 1, serving
    // stream 3 of 4 leaves 2.
    nextStream_ = (nextStream_ + 1) % count;
}

void ExampleDataPrefetcher::issuePrefetch(uint64_t address, uint64_t attributes, uint32_t stream) {
    // Counts addresses, so a prefetch to several levels adds one.
    ++prefetchesIssued_;
    track(address, stream);
    if (!settings_.prefetchAllLevels) {
        cache_.prefetch(address, attributes, DataCacheInterface::kAnyLevel);
        return;
    }
    for (uint32_t level = 0; level < levelCount_; ++level) {
        cache_.prefetch(address, attributes, level);
    }
}

void ExampleDataPrefetcher::track(uint64_t address, uint32_t stream) {
    // An address still in the ring keeps its first stream and time; a second slot for it would
    // break the match of one valid slot to one map node.
    if (recentPrefetches_.count(address) != 0) {
        return;
    }
    TrackedPrefetch& slot = tracked_[trackIndex_];
    const RecentPrefetch recent{stream, now_};
    // The oldest tracked address gives up its node to the new one.
    auto node = slot.valid ? recentPrefetches_.extract(slot.address) : decltype(recentPrefetches_)::node_type{};
    if (node) {
        // A map key can be changed only while its node is extracted.
        node.key() = address;
        node.mapped() = recent;
        recentPrefetches_.insert(std::move(node));
    } else {
        recentPrefetches_.emplace(address, recent);
    }
    slot = {true, address};
    trackIndex_ = (trackIndex_ + 1) % static_cast<uint32_t>(tracked_.size());
}

// Takes a random free slot, or the least recently used stream when none is free.
void ExampleDataPrefetcher::allocateStream(uint64_t startLine, int32_t stride, uint64_t attributes) {
    const auto invalid = static_cast<uint32_t>(
        std::count_if(streams_.begin(), streams_.end(), [](const Stream& stream) { return !stream.valid; }));
    if (streams_.empty()) {
        return;
    }
    Stream* chosen = &streams_.front();
    if (invalid > 0) {
        // skip counts down on free slots only. With slots 0, 2 and 3 free and a pick of 1, slot 0
        // uses up the count and slot 2 is chosen.
        uint32_t skip = pick(invalid);
        for (Stream& stream : streams_) {
            if (!stream.valid && skip-- == 0) {
                chosen = &stream;
                break;
            }
        }
    } else {
        chosen = &*std::min_element(streams_.begin(), streams_.end(),
                                    [](const Stream& a, const Stream& b) { return a.lastUsed < b.lastUsed; });
    }
    *chosen = Stream{};
    chosen->valid = true;
    chosen->startLine = startLine;
    chosen->stride = stride;
    chosen->attributes = attributes;
    // The starting line has itself just missed, so prefetching begins one stride beyond it.
    chosen->nextAddress = startLine + static_cast<uint64_t>(static_cast<int64_t>(stride));
    chosen->created = chosen->lastUsed = now_;
    chosen->credit = settings_.pfInitialNumber;
}

void ExampleDataPrefetcher::expireStrides() {
    for (StrideEntry& entry : strides_) {
        // Only entries holding a stride expire; the others stay until replaced. With a limit of
        // 256, an entry last seen at 100 goes on a miss at 357 or later.
        if (entry.valid && entry.strideSeen && now_ - entry.lastSeen > settings_.mbsExpire) {
            entry.valid = false;
            entry.strideSeen = false;
            entry.stride = 0;
        }
    }
}

// Misses at 0x1000, 0x1040 and 0x1080 show the course: the first finds nothing and gets an entry,
// the second records stride 64, and the third confirms it and starts a stream whose first prefetch
// is 0x10C0. The loop does not stop at a match, so one miss can advance several entries.
bool ExampleDataPrefetcher::matchStrides(uint64_t line) {
    bool known = false;
    for (StrideEntry& entry : strides_) {
        if (!entry.valid || !samePage(entry.line, line)) {
            continue;
        }
        // The unsigned difference wraps for a lower line and turns negative in the cast. Both
        // lines share a page, so it fits the 32-bit stride.
        const auto delta = static_cast<int64_t>(line - entry.line);
        if (delta == 0) {
            known = true;
            continue;
        }
        // A miss 256 bytes away is too far for this entry, but may get its own, so a page can have
        // several.
        if (delta < -kMaxStride || delta > kMaxStride) {
            continue;
        }
        known = true;
        entry.lastSeen = now_;
        entry.line = line;
        if (!entry.strideSeen) {
            entry.stride = static_cast<int32_t>(delta);
            entry.strideSeen = true;
        } else if (entry.stride == delta) {
            allocateStream(line, entry.stride, entry.attributes);
        } else {
            // The differing stride is not kept. The entry has already moved to this line, and the
            // next miss in reach records a new stride from here.
            entry.strideSeen = false;
        }
    }
    return known;
}

void ExampleDataPrefetcher::takeStrideEntry(uint64_t line, uint64_t attributes) {
    const auto invalid = static_cast<uint32_t>(
        std::count_if(strides_.begin(), strides_.end(), [](const StrideEntry& entry) { return !entry.valid; }));
    StrideEntry* chosen = nullptr;
    if (invalid > 0) {
        uint32_t skip = pick(invalid);
        for (StrideEntry& entry : strides_) {
            if (!entry.valid && skip-- == 0) {
                chosen = &entry;
                break;
            }
        }
    } else {
        // Prefer the oldest entry that is not learning a stride.
        for (StrideEntry& entry : strides_) {
            if (!entry.strideSeen && (chosen == nullptr || entry.lastSeen < chosen->lastSeen)) {
                chosen = &entry;
            }
        }
        if (chosen == nullptr) {
            // Every entry holds a stride, so a random one gives way. The table has at least one
            // entry, as pick() requires.
            chosen = &strides_[pick(static_cast<uint32_t>(strides_.size()))];
        }
    }
    *chosen = StrideEntry{};
    chosen->valid = true;
    chosen->line = line;
    chosen->attributes = attributes;
    chosen->created = chosen->lastSeen = now_;
}

// The engine starts from its fixed default seed, so the same sequence of accesses leads to the
// same choices in every run.
uint32_t ExampleDataPrefetcher::pick(uint32_t count) {
    return static_cast<uint32_t>(random_() % count);
}
