// The two prefetchers as cache models meet them in a run: loaded from their specification texts by the engine,
// with the library's table of built-in plug-ins, and offered to the caches through the component registry.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Framework/Engine/SimulationEngine.h"
#include "Framework/Engine/TestHost.h"
#include "Framework/Runtime/BuiltinPlugins.h"
#include "interfaces/plugin/DataPrefetchInterface.h"
#include "interfaces/plugin/InstPrefetchInterface.h"
#include "interfaces/sim/ComponentRegistry.h"
#include "plugins/builtin/FactoryHarness.h"
#include "support/util/Environment.h"

namespace {

using builtin_test::FactoryModel;

constexpr uint64_t kTop = UINT64_MAX;

// Records every prefetch; a prefetched line becomes present.
class RecordingInstCache : public InstCacheInterface {
public:
    bool isPresent(uint64_t address, uint32_t) override { return lines.count(address) != 0; }
    void prefetch(uint64_t address, uint32_t) override {
        prefetched.push_back(address);
        lines.insert(address);
    }
    std::set<uint64_t> lines;
    std::vector<uint64_t> prefetched;
};

// Records every prefetch of whole 64-byte lines; a line at kHitLine is always there.
class RecordingDataCache : public DataCacheInterface {
public:
    static constexpr uint64_t kHitLine = 0x900000;
    uint32_t getLevelCount() override { return 1; }
    bool isPresent(uint64_t address, uint64_t, uint32_t) override { return lines.count(address & ~uint64_t{63}) != 0; }
    void prefetch(uint64_t address, uint64_t, uint32_t) override {
        prefetched.push_back(address);
        lines.insert(address & ~uint64_t{63});
    }
    std::set<uint64_t> lines{kHitLine};
    std::vector<uint64_t> prefetched;
};

// Runs an engine with one subsystem and the cache models' registry entries through elaboration, with the given
// plug-in specifications added to those of every run, and keeps the factories that the prefetchers offered.
class PrefetchRun {
public:
    explicit PrefetchRun(const std::vector<std::string>& specifications) {
        // Every run begins with the instruction prefetcher, which the library's initialisation requests.
        hx::setEnVar("CV_PLUGINS", "InstPrefetch=<<internal><InstPrefetch>>");
        hx::setEnVar("CV_TRACE_PLUGINS", "");
        hx::setEnVar("CV_PLATFORM_HAS_NO_PES", "1");
        engine_.setBuiltinPlugins(dov::runtime::builtinPlugins());
        hx::ComponentRegistry& registry = engine_.context().componentRegistry();
        registry.registerComponent(InstPrefetchPluginInterface::kInterfaceName, &inst);
        registry.registerComponent(DataPrefetchPluginInterface::kInterfaceName, &data);
        engine_.registerSubsystem(&subsystem_);
        ::testing::internal::CaptureStderr();
        for (const std::string& specification : specifications) {
            engine_.loadPlugin(specification);
        }
        engine_.connect(nullptr);
        engine_.init();
        errors_ = ::testing::internal::GetCapturedStderr();
    }
    ~PrefetchRun() {
        engine_.end();
        engine_.destructSimulationEngine(false);
        engine_.unregisterSubsystem(&subsystem_);
    }

    const std::string& errors() const { return errors_; }

    FactoryModel<InstPrefetchPluginInterface> inst;
    FactoryModel<DataPrefetchPluginInterface> data;

private:
    enginetest::TestHost host_;
    dov::SimulationEngine engine_{"sim", &host_};
    enginetest::TestSubsystem subsystem_{"sys"};
    std::string errors_;
};

void notify(InstPrefetchHandlerInterface& handler, uint64_t address, uint32_t code = 0) {
    handler.notifyFetch(address, code, 0, 0, false, false, 0);
}

void access(DataPrefetchHandlerInterface& handler, uint64_t address) {
    handler.notifyAccess(0, 0, address, 0);
}

TEST(PrefetchThroughEngine, TheInstructionPrefetcherOfEveryRunServesACache) {
    PrefetchRun run({});
    EXPECT_EQ(run.errors(), "");
    ASSERT_NE(run.inst.factory, nullptr);
    EXPECT_EQ(run.inst.version, (std::vector<uint32_t>{11, 27, 31}));
    // Nobody asked for the data prefetcher.
    EXPECT_EQ(run.data.factory, nullptr);

    std::unique_ptr<InstPrefetchPluginInterface> plugin(run.inst.factory->create());
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->createHandler(nullptr, 2, 0, 64), nullptr);
    RecordingInstCache cache;
    EXPECT_EQ(plugin->createHandler(&cache, 2, 0, 0), nullptr);

    struct Case {
        const char* what;
        uint32_t lines;
        uint32_t lineSize;
        std::vector<std::pair<uint64_t, uint32_t>> fetches;
        std::vector<uint64_t> prefetched;
    };
    const Case cases[] = {
        {"a missing line starts a run of lines + 1 lines", 2, 64, {{0xffc, 0}}, {0x1000, 0x1040, 0x1080}},
        {"a walk runs at the missing lines that execution passed, one line after each run",
         1,
         64,
         {{0xffc, 0}, {0x1100, 0}},
         {0x1000, 0x1040, 0x1080, 0x10c0, 0x1104, 0x1144}},
        {"a far jump forwards walks nothing",
         0,
         64,
         {{0x1000, 0}, {0x1000 + 64 * 65537 + 64, 0}},
         {0x1004, 0x1000 + 64 * 65537 + 68}},
        {"a run ends at the top of the address space", 4, 64, {{kTop - 0x3f, 2}}, {kTop - 0x3e}},
        {"a walk ends at the top of the address space",
         0,
         16,
         {{kTop - 0x33, 2}, {kTop, 2}},
         {kTop - 0x32, kTop - 0x22, kTop - 0x02, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingInstCache recording;
        InstPrefetchHandlerInterface* handler = plugin->createHandler(&recording, c.lines, 0, c.lineSize);
        ASSERT_NE(handler, nullptr);
        for (const auto& [address, code] : c.fetches) {
            notify(*handler, address, code);
        }
        EXPECT_EQ(recording.prefetched, c.prefetched);
        handler->release();
    }
}

TEST(PrefetchThroughEngine, TheDataPrefetcherTakesItsBindingFromItsSpecification) {
    PrefetchRun run({"|cores=5|<<internal><DataPrefetch>>"});
    EXPECT_EQ(run.errors(), "");
    ASSERT_NE(run.data.factory, nullptr);
    EXPECT_EQ(run.data.version, (std::vector<uint32_t>{11, 27, 31}));
    std::unique_ptr<DataPrefetchPluginInterface> plugin(run.data.factory->create());
    ASSERT_NE(plugin, nullptr);
    EXPECT_TRUE(plugin->isBoundTo(0, 0, 0));
    EXPECT_TRUE(plugin->isBoundTo(0, 0, 2));
    EXPECT_FALSE(plugin->isBoundTo(0, 0, 1));
    EXPECT_FALSE(plugin->isBoundTo(1, 0, 0));
    EXPECT_EQ(plugin->createHandler(nullptr), nullptr);

    RecordingDataCache cache;
    std::unique_ptr<DataPrefetchHandlerInterface> handler(plugin->createHandler(&cache));
    ASSERT_NE(handler, nullptr);
    handler->reset();
    // Three misses a line apart confirm the stride; the stream then prefetches ahead for its credit of four.
    for (uint64_t line = 0x1000; line < 0x10c0; line += 64) {
        access(*handler, line);
    }
    for (int i = 0; i < 6; ++i) {
        access(*handler, RecordingDataCache::kHitLine);
    }
    EXPECT_EQ(cache.prefetched, (std::vector<uint64_t>{0x10c0, 0x1100, 0x1140, 0x1180}));
    // A stride at the top of the address space streams no further than its page.
    cache.prefetched.clear();
    for (uint64_t line = kTop - 0x3f - 3 * 64; line < kTop - 0x3f; line += 64) {
        access(*handler, line);
    }
    for (int i = 0; i < 6; ++i) {
        access(*handler, RecordingDataCache::kHitLine);
    }
    EXPECT_EQ(cache.prefetched, (std::vector<uint64_t>{kTop - 0x3f}));
}

TEST(PrefetchThroughEngine, TablesOfNoEntriesInASpecificationStillServeAccesses) {
    PrefetchRun run({"|cores=1|lfb_entries=0|pf_count=0|pf_tracker_count=0|history_length=0|mbs_expire=0|<<internal><"
                     "DataPrefetch>>"});
    EXPECT_EQ(run.errors(), "");
    ASSERT_NE(run.data.factory, nullptr);
    std::unique_ptr<DataPrefetchPluginInterface> plugin(run.data.factory->create());
    ASSERT_NE(plugin, nullptr);
    RecordingDataCache cache;
    std::unique_ptr<DataPrefetchHandlerInterface> handler(plugin->createHandler(&cache));
    ASSERT_NE(handler, nullptr);
    // An access before the first reset works too.
    access(*handler, 0x1000);
    handler->reset();
    for (uint64_t line = 0x1000; line < 0x3000; line += 64) {
        access(*handler, line);
        access(*handler, RecordingDataCache::kHitLine);
    }
    access(*handler, kTop);
    EXPECT_LE(cache.prefetched.size(), 2U * 0x2000 / 64);
}

}  // namespace
