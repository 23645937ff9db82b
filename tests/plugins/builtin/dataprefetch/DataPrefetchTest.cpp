/*
 * Tests the stride prefetcher by feeding it a sequence of accesses and checking which addresses it
 * asks the cache to fetch. RecordingCache stands in for the cache: it answers whether a line is
 * present, which makes an access a hit or a miss, and logs the prefetches it receives. Misses
 * teach the prefetcher a stride, and later accesses give it turns to issue the stream's
 * prefetches, so tests usually call startStream() and then hits(). The plug-in tests cover the
 * published parameters and the binding to cores.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "interfaces/nubix/VEPUEnumerations.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "plugins/builtin/FactoryHarness.h"
#include "plugins/builtin/dataprefetch/DataPrefetchPlugin.h"
#include "plugins/builtin/dataprefetch/ExampleDataPrefetcher.h"

namespace {

using builtin_test::outputOf;

// A cache of whole 64-byte lines: a prefetched line becomes present. Records every prefetch with its level.
class RecordingCache : public DataCacheInterface {
public:
    // Passed in with each access and expected back unchanged in both cache callbacks; the number
    // itself has no meaning here.
    static constexpr uint64_t kAttributes = 0xa77;

    explicit RecordingCache(uint32_t levels = 2) : levels_(levels) {}

    uint32_t getLevelCount() override { return levels_; }
    bool isPresent(uint64_t address, uint64_t attributes, uint32_t level) override {
        EXPECT_EQ(attributes, kAttributes);
        EXPECT_EQ(level, kAnyLevel);
        return lines.count(address & ~uint64_t{63}) != 0;
    }
    // Logs the exact address but marks the whole line present. Repeated requests are logged again,
    // which is how a prefetch into several levels becomes visible.
    void prefetch(uint64_t address, uint64_t attributes, uint32_t level) override {
        EXPECT_EQ(attributes, kAttributes);
        prefetched.push_back(address);
        levels.push_back(level);
        lines.insert(address & ~uint64_t{63});
    }

    // Holds kHitLine from the start, so accesses to it are hits without any prefetch.
    std::set<uint64_t> lines{kHitLine};
    std::vector<uint64_t> prefetched;
    std::vector<uint32_t> levels;

    // A line that is always present, for accesses that are hits and nothing else.
    static constexpr uint64_t kHitLine = 0x900000;

private:
    uint32_t levels_;
};

using Setting = std::pair<uint32_t, int64_t>;

// Keyed by id, so a setting given twice keeps its later value. Parameters not listed stay absent
// from the map; no published defaults are filled in here.
DataPrefetchValues valuesOf(const std::vector<Setting>& settings) {
    DataPrefetchValues values;
    for (const auto& [id, value] : settings) {
        values[id] = nubix::VEPUParameterValue_t(id, nubix::VEPU_PARAM_INT, value, "");
    }
    return values;
}

// The plug-in is a local and is gone on return, so the handler must work without it. The handler
// keeps using the cache, which therefore has to be declared before the prefetcher in a test, to be
// destroyed after it.
std::unique_ptr<ExampleDataPrefetcher> prefetcherFor(RecordingCache& cache, const std::vector<Setting>& settings = {},
                                                     const char* name = "dp") {
    DataPrefetchPlugin plugin(name, valuesOf(settings));
    auto* handler = plugin.createHandler(&cache);
    EXPECT_NE(handler, nullptr);
    return std::unique_ptr<ExampleDataPrefetcher>(static_cast<ExampleDataPrefetcher*>(handler));
}

void access(ExampleDataPrefetcher& prefetcher, uint64_t address) {
    prefetcher.notifyAccess(0, 0, address, RecordingCache::kAttributes);
}

// Three misses one line apart in one page confirm a stride of 64 and start a stream at the third.
void startStream(ExampleDataPrefetcher& prefetcher, uint64_t firstLine = 0x1000) {
    // With the default start the misses are 0x1000, 0x1040 and 0x1080, so the first address a
    // stream should fetch is 0x10c0.
    for (uint64_t line = firstLine; line < firstLine + 3 * 64; line += 64) {
        access(prefetcher, line);
    }
}

// Gives the prefetcher turns without teaching it a stride or adding misses to its history. One
// access issues at most one address of a stream, so count limits how far the stream gets.
void hits(ExampleDataPrefetcher& prefetcher, int count) {
    for (int i = 0; i < count; ++i) {
        access(prefetcher, RecordingCache::kHitLine);
    }
}

TEST(DataPrefetchPlugin, PublishesItsElevenParameters) {
    auto* factory = nubix::obtain<TQX::v1::PluginFactory>(dov::builtin::DataPrefetch());
    ASSERT_NE(factory, nullptr);
    EXPECT_STREQ(factory->GetType(), "DataPrefetch");
    // Must hold before the next call, which fills the buffer of eleven records without being told
    // its size.
    ASSERT_EQ(factory->GetNumberOfParameters(), 11U);
    std::vector<nubix::VEPUParameterInfo_t> infos(11);
    ASSERT_EQ(factory->GetParameterInfos(infos.data()), 0U);
    using Row = std::tuple<uint32_t, std::string, uint32_t, int64_t, int64_t, int64_t, std::string>;
    // Rows are in the order of publication, which is not the order of the ids.
    const std::vector<Row> expected = {
        {9973, "history_length", 3, 1, 63, 12, "Length of history to maintain"},
        {9976, "history_threshold", 3, 1, 63, 3, "Number of historic misses before issuing pf"},
        {9974, "lfb_entries", 3, 1, 1024, 8, "Number of access streams to track"},
        {9975, "pf_count", 3, 1, 1024, 4, "Number of prefetch streams available"},
        {9979, "pf_tracker_count", 3, 1, 1024, 100, "Number of prefetches tracked for utility measurement"},
        {9980, "pf_initial_number", 3, 1, 1024, 4, "Initial number of prefetches to issue for new stream"},
        {9977, "mbs_expire", 3, 1, 1024, 256, "Lifetime for unused potential stride detection"},
        {9978, "prefetch_all_levels", 2, 1, 0, 0, "Prefetch to all cache levels"},
        {0, "cluster", 3, 0, 7, 0, "Cluster number to bind to"},
        {1, "subcluster", 3, 0, 7, 0, "Subcluster number to bind to"},
        {2, "cores", 3, 0, 65535, 65535, "Bitmap of cores to bind to"},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        const nubix::VEPUParameterInfo_t& info = infos[i];
        EXPECT_EQ(
            Row(info.id, info.name, info.dataType, info.minValue, info.maxValue, info.defaultValue, info.description),
            expected[i]);
        EXPECT_EQ(info.isRunTime, 0U);
        EXPECT_STREQ(info.defaultString, "");
    }
}

TEST(DataPrefetchPlugin, BindsToTheConfiguredCores) {
    // cores is given twice: the later value holds.
    const std::vector<nubix::VEPUParameterValue_t> values = {{0, 3, 1, ""}, {2, 3, 0xff, ""}, {2, 3, 5, ""}};
    auto face = builtin_test::checkRegistration<DataPrefetchPluginInterface>(
        dov::builtin::DataPrefetch(), static_cast<uint32_t>(values.size()), values.data());
    ASSERT_NE(face, nullptr);
    std::unique_ptr<DataPrefetchPluginInterface> bound(face->create());
    ASSERT_NE(bound, nullptr);
    // The cores value 5 is binary 101, so bits 0 and 2 bind cores 0 and 2. Core 1 below would be
    // bound under the earlier value 0xff, and its refusal shows that the later one replaced it.
    EXPECT_TRUE(bound->isBoundTo(1, 0, 0));
    EXPECT_TRUE(bound->isBoundTo(1, 0, 2));
    EXPECT_TRUE(bound->isBoundTo(1, 0, 64));  // core numbers count modulo 64
    EXPECT_FALSE(bound->isBoundTo(1, 0, 1));
    EXPECT_FALSE(bound->isBoundTo(0, 0, 0));
    EXPECT_FALSE(bound->isBoundTo(1, 1, 0));
    EXPECT_EQ(bound->createHandler(nullptr), nullptr);

    // Constructed directly from a map without a cores entry, the plug-in binds to no core,
    // although the published default of 65535 includes core 0.
    DataPrefetchPlugin unbound("dp", valuesOf({{kParamCluster, 0}}));
    EXPECT_FALSE(unbound.isBoundTo(0, 0, 0));
}

TEST(ExampleDataPrefetcher, StreamsAConfirmedStrideForItsCredit) {
    RecordingCache cache;
    auto prefetcher = prefetcherFor(cache, {{kParamCores, 5}});
    startStream(*prefetcher);
    EXPECT_TRUE(cache.prefetched.empty());  // the stream starts after this access's turn
    // Two more turns than the credit of four, to show that the stream stops by itself: 0x1080 + 64
    // is 0x10c0, and the fourth address is 0x1180.
    hits(*prefetcher, 6);
    EXPECT_EQ(cache.prefetched, (std::vector<uint64_t>{0x10c0, 0x1100, 0x1140, 0x1180}));
    EXPECT_EQ(cache.levels, std::vector<uint32_t>(4, DataCacheInterface::kAnyLevel));
    EXPECT_EQ(prefetcher->prefetchesIssued(), 4U);
    // Accesses to kHitLine hit in the cache but were not prefetched, so they do not count here.
    EXPECT_EQ(prefetcher->hitsDetected(), 0U);
}

TEST(ExampleDataPrefetcher, AHitOnAPrefetchedAddressExtendsItsStream) {
    RecordingCache cache;
    auto prefetcher = prefetcherFor(cache);
    startStream(*prefetcher);
    hits(*prefetcher, 1);
    access(*prefetcher, 0x10c0);  // the address that the stream prefetched
    access(*prefetcher, 0x1108);  // in a prefetched line, but not the address
    hits(*prefetcher, 6);
    // The hit on 0x10c0 adds one prefetch to the credit of four, hence the fifth address 0x11c0.
    // The access to 0x1108 adds nothing, because recent prefetches are matched by exact address
    // and not by line.
    EXPECT_EQ(cache.prefetched, (std::vector<uint64_t>{0x10c0, 0x1100, 0x1140, 0x1180, 0x11c0}));
    EXPECT_EQ(prefetcher->hitsDetected(), 1U);
    EXPECT_EQ(prefetcher->prefetchesIssued(), 5U);

    std::string statistics = outputOf([&] { prefetcher->printStatistics(); }).out;
    EXPECT_EQ(statistics, "dp: 5 prefetches issued\ndp: 1 hits detected on recent prefetches\n");
}

TEST(ExampleDataPrefetcher, LearnsOnlyShortStridesWithinAPage) {
    struct Case {
        const char* what;
        std::vector<uint64_t> misses;
        std::vector<uint64_t> prefetched;
    };
    // Three misses at equal distance within one 4096-byte page are needed. At the page edge, 0xf80
    // and 0xfc0 lie in one page and 0x1000 and 0x1040 in the next, two in each, so nothing is
    // confirmed. In the last case the next address wraps around to 0, and that is the one prefetch
    // expected.
    const Case cases[] = {
        {"a stride of three lines", {0x1000, 0x10c0, 0x1180}, {0x1240, 0x1300, 0x13c0, 0x1480}},
        {"a stride of minus one line", {0x1180, 0x1140, 0x1100}, {0x10c0, 0x1080, 0x1040, 0x1000}},
        {"a stride of four lines", {0x1000, 0x1100, 0x1200, 0x1300}, {}},
        {"a stride across a page edge", {0xf80, 0xfc0, 0x1000, 0x1040}, {}},
        {"a changed stride", {0x1000, 0x1040, 0x10c0}, {}},
        {"a stream ends at its page's edge", {0x1f00, 0x1f40, 0x1f80}, {0x1fc0}},
        {"a stream at the top of the address space ends at once",
         {~uint64_t{0xbf}, ~uint64_t{0x7f}, ~uint64_t{0x3f}},
         {0}},
    };
    for (const Case& c : cases) {
        RecordingCache cache;
        // A long history threshold lets the misses of the case pass the throttle.
        auto prefetcher = prefetcherFor(cache, {{kParamHistoryThreshold, 12}});
        for (uint64_t miss : c.misses) {
            access(*prefetcher, miss);
        }
        // Drops anything logged during the misses, so that just the turns below are compared. The
        // lines stay present.
        cache.prefetched.clear();
        // Twice the credit of four, so a stream that fails to stop would show up as extra
        // addresses.
        hits(*prefetcher, 8);
        EXPECT_EQ(cache.prefetched, c.prefetched) << c.what;
    }
}

TEST(ExampleDataPrefetcher, HoldsBackWhileTooManyRecentAccessesMissed) {
    RecordingCache cache;
    auto prefetcher = prefetcherFor(cache);
    startStream(*prefetcher);
    // Lies in another page, so it adds a miss without disturbing the stride learned at 0x1000.
    access(*prefetcher, 0x5000);  // a fourth miss in the last twelve accesses
    int accesses = 4;
    // The limit of 40 ends the loop if no prefetch ever comes; the check on accesses then fails.
    while (cache.prefetched.empty() && accesses < 40) {
        hits(*prefetcher, 1);
        ++accesses;
    }
    // The first miss leaves the window of twelve accesses with the thirteenth.
    EXPECT_EQ(accesses, 13);
    EXPECT_EQ(cache.prefetched, std::vector<uint64_t>{0x10c0});
}

TEST(ExampleDataPrefetcher, PrefetchesIntoEveryLevelWhenAsked) {
    RecordingCache cache(3);
    auto prefetcher = prefetcherFor(cache, {{kParamPrefetchAllLevels, 1}, {kParamPfInitialNumber, 1}});
    startStream(*prefetcher);
    // A credit of one is used up by the first hit; the other two must add nothing.
    hits(*prefetcher, 3);
    EXPECT_EQ(cache.prefetched, (std::vector<uint64_t>{0x10c0, 0x10c0, 0x10c0}));
    EXPECT_EQ(cache.levels, (std::vector<uint32_t>{0, 1, 2}));
    // Counts addresses, not requests to the cache: one address sent to levels 0, 1 and 2 is one
    // prefetch.
    EXPECT_EQ(prefetcher->prefetchesIssued(), 1U);
}

TEST(ExampleDataPrefetcher, ResetForgetsStreamsButKeepsCounters) {
    RecordingCache cache;
    auto prefetcher = prefetcherFor(cache);
    startStream(*prefetcher);
    hits(*prefetcher, 1);
    // Comes after one of the four credited prefetches; the remaining three must not appear in the
    // turns that follow.
    prefetcher->reset();
    hits(*prefetcher, 4);
    EXPECT_EQ(cache.prefetched, std::vector<uint64_t>{0x10c0});
    EXPECT_EQ(prefetcher->prefetchesIssued(), 1U);
    // The record of recent prefetches is emptied too, while the issued count above survives.
    EXPECT_EQ(prefetcher->recentPrefetchCount(), 0U);
}

TEST(ExampleDataPrefetcher, TablesOfAnySizeAndAnyHistoryWork) {
    // Values at and beyond the published ranges: table sizes of 0 and 0xffffffff, history lengths
    // of 0, 64 and 200 where 1 to 63 is published. They reach the plug-in without a range check by
    // this test's helpers, so it has to cope with them itself.
    const std::vector<std::vector<Setting>> settings = {
        {{kParamLfbEntries, 0}, {kParamPfCount, 0}, {kParamPfTrackerCount, 0}},
        {{kParamLfbEntries, 0xffffffff}, {kParamPfCount, 0xffffffff}, {kParamPfTrackerCount, 0xffffffff}},
        {{kParamHistoryLength, 64}, {kParamHistoryThreshold, 63}},
        {{kParamHistoryLength, 200}, {kParamPfInitialNumber, 0}},
        {{kParamHistoryLength, 0}, {kParamMbsExpire, 0}},
    };
    for (const auto& setting : settings) {
        RecordingCache cache;
        auto prefetcher = prefetcherFor(cache, setting);
        // Strided misses across two pages with hits between, enough to fill and overrun every small table.
        for (uint64_t line = 0x1000; line < 0x3000; line += 64) {
            access(*prefetcher, line);
            hits(*prefetcher, 1);
        }
        // The loop covers 0x2000 / 64 = 128 lines with two accesses each. At one prefetch per
        // access, 256 is the ceiling whatever the settings.
        EXPECT_LE(prefetcher->prefetchesIssued(), 2U * 0x2000 / 64);
    }
}

TEST(ExampleDataPrefetcher, RemembersOnlyAsManyPrefetchesAsItsRing) {
    RecordingCache cache;
    // The threshold of 63 exceeds the window of twelve accesses, so misses cannot hold the stream
    // back and the ring size alone matters.
    auto prefetcher = prefetcherFor(cache, {{kParamPfTrackerCount, 2}, {kParamHistoryThreshold, 63}});
    startStream(*prefetcher);
    hits(*prefetcher, 4);  // prefetches 0x10c0 to 0x1180
    // Four prefetches went through a ring of two, which leaves the newest, 0x1140 and 0x1180.
    EXPECT_EQ(prefetcher->recentPrefetchCount(), 2U);
    access(*prefetcher, 0x10c0);  // pushed out of the ring: no longer counts
    EXPECT_EQ(prefetcher->hitsDetected(), 0U);
    access(*prefetcher, 0x1180);
    EXPECT_EQ(prefetcher->hitsDetected(), 1U);
}

}  // namespace
