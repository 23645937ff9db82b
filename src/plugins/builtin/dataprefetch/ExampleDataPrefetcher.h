#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "interfaces/plugin/DataPrefetchInterface.h"

class DataPrefetchPlugin;

// A handler that does nothing; the base of the data prefetchers.
class DataPrefetchHandler : public DataPrefetchHandlerInterface {
public:
    void printStatistics() override {}
    void reset() override {}
    void notifyAccess(uint64_t, uint64_t, uint64_t, uint64_t) override {}
};

// A stride-detecting stream prefetcher for one data cache. It learns strides of up to three 64-byte lines between
// missing lines of one 4 KB page, starts a prefetch stream when a stride repeats, and issues one prefetch per access
// from its streams in turn while few of the recent accesses missed. A stream lives for a number of prefetches, one
// more for every hit on a line it prefetched, and ends at its page's edge.
class ExampleDataPrefetcher final : public DataPrefetchHandler {
public:
    static constexpr uint64_t kLineSize = 64;
    static constexpr uint64_t kPageSize = 4096;
    // The largest stride learnt, in bytes either way.
    static constexpr int64_t kMaxStride = 3 * static_cast<int64_t>(kLineSize);
    // The bounds of the table sizes.
    static constexpr uint32_t kMinTableSize = 1;
    static constexpr uint32_t kMaxTableSize = 65536;

    // Takes its settings from the plug-in's values (the table sizes bounded above) and its level count from cache,
    // which it borrows for its life. Starts reset.
    ExampleDataPrefetcher(const DataPrefetchPlugin& plugin, DataCacheInterface& cache);

    void printStatistics() override;
    void reset() override;
    void notifyAccess(uint64_t, uint64_t, uint64_t address, uint64_t attributes) override;

    uint64_t prefetchesIssued() const { return prefetchesIssued_; }
    uint64_t hitsDetected() const { return hitsDetected_; }
    size_t recentPrefetchCount() const { return recentPrefetches_.size(); }

private:
    struct Settings {
        uint32_t historyLength = 12;
        uint32_t historyThreshold = 3;
        uint32_t lfbEntries = 8;
        uint32_t pfCount = 4;
        uint32_t pfTrackerCount = 64;
        uint32_t pfInitialNumber = 4;
        uint32_t mbsExpire = 256;
        bool prefetchAllLevels = false;
    };
    // A line that missed, and the stride seen from it to the next miss in its page.
    struct StrideEntry {
        uint64_t line = 0;
        int32_t stride = 0;
        bool valid = false;
        bool strideSeen = false;
        uint64_t created = 0;
        uint64_t lastSeen = 0;
        uint64_t attributes = 0;
    };
    struct Stream {
        bool valid = false;
        uint64_t startLine = 0;
        uint64_t credit = 0;
        uint64_t nextAddress = 0;
        int32_t stride = 0;
        uint64_t created = 0;
        uint64_t lastUsed = 0;
        uint64_t attributes = 0;
    };
    struct TrackedPrefetch {
        bool valid = false;
        uint64_t address = 0;
    };
    struct RecentPrefetch {
        uint32_t stream = 0;
        uint64_t issued = 0;
    };

    static Settings readSettings(const DataPrefetchPlugin& plugin);

    void issueFromStreams();
    void issuePrefetch(uint64_t address, uint64_t attributes, uint32_t stream);
    void track(uint64_t address, uint32_t stream);
    void allocateStream(uint64_t startLine, int32_t stride, uint64_t attributes);
    void expireStrides();
    // Whether the line repeats or continues a known line of its page; learns and confirms strides on the way.
    bool matchStrides(uint64_t line);
    void takeStrideEntry(uint64_t line, uint64_t attributes);
    // A uniform choice of one of count candidates (count > 0).
    uint32_t pick(uint32_t count);

    DataCacheInterface& cache_;
    Settings settings_;
    uint64_t historyMask_;
    uint32_t levelCount_;
    std::string name_;

    uint64_t now_ = 0;
    uint64_t history_ = 0;  // one bit per recent access, 1 for a miss, newest in bit 0
    std::vector<StrideEntry> strides_;
    std::vector<Stream> streams_;
    uint32_t nextStream_ = 0;
    // The last pfTrackerCount distinct prefetched addresses, oldest overwritten first, and the same as a map.
    std::vector<TrackedPrefetch> tracked_;
    uint32_t trackIndex_ = 0;
    std::map<uint64_t, RecentPrefetch> recentPrefetches_;
    std::minstd_rand random_;
    uint64_t prefetchesIssued_ = 0;
    uint64_t hitsDetected_ = 0;
};
