#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPUReturn.h"
#include "plugins/builtin/FactoryHarness.h"
#include "plugins/builtin/instprefetch/InstPrefetchPlugin.h"

namespace {

using builtin_test::outputOf;

// A cache that holds a fixed set of lines, records every prefetch and checks that the attribute word arrives.
class RecordingCache : public InstCacheInterface {
public:
    static constexpr uint32_t kAttributes = 0x5a;

    bool isPresent(uint64_t address, uint32_t attributes) override {
        EXPECT_EQ(attributes, kAttributes);
        ++queries;
        return present.count(address) != 0;
    }
    void prefetch(uint64_t address, uint32_t attributes) override {
        EXPECT_EQ(attributes, kAttributes);
        prefetched.push_back(address);
    }

    std::set<uint64_t> present;
    std::vector<uint64_t> prefetched;
    uint64_t queries = 0;
};

struct Fetch {
    uint64_t address;
    uint32_t code;
    uint64_t target = 0;
    uint32_t targetCode = 0;
    bool taken = false;
};

InstPrefetchPluginInterface& plugin() {
    static InstPrefetchPlugin instance;
    return instance;
}

TEST(InstPrefetchPlugin, IsTheBuiltInFactoryWithoutParameters) {
    auto* factory = nubix::obtain<TQX::v1::PluginFactory>(dov::builtin::InstPrefetch());
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(dov::builtin::InstPrefetch(), dov::builtin::InstPrefetch());
    EXPECT_STREQ(factory->GetType(), "InstPrefetch");
    EXPECT_EQ(factory->GetNumberOfParameters(), 0U);
    EXPECT_EQ(factory->GetParameterInfos(nullptr), nubix::VEPU_STATUS_IllegalArgument);
    nubix::VEPUParameterInfo_t none;
    EXPECT_EQ(factory->GetParameterInfos(&none), nubix::VEPU_STATUS_OK);

    // An engine without subsystems drops the instance before it ever meets a simulation.
    auto* dropped = static_cast<TQX::v1::PluginInstance*>(factory->Instantiate("InstPrefetch", 0, nullptr));
    ASSERT_NE(dropped, nullptr);
    EXPECT_STREQ(dropped->GetName(), "InstPrefetch");
    EXPECT_EQ(outputOf([&] { dropped->Release(); }).out, "");
}

TEST(InstPrefetchPlugin, OffersItsFactoryOnlyToACacheThatAsks) {
    auto face = builtin_test::checkRegistration<InstPrefetchPluginInterface>(dov::builtin::InstPrefetch(), 0, nullptr);
    ASSERT_NE(face, nullptr);
    std::unique_ptr<InstPrefetchPluginInterface> made(face->create());
    ASSERT_NE(made, nullptr);
    RecordingCache cache;
    InstPrefetchHandlerInterface* handler = made->createHandler(&cache, 2, RecordingCache::kAttributes, 64);
    ASSERT_NE(handler, nullptr);
    handler->notifyFetch(0xffc, 0, 0, 0, false, false, 0);
    EXPECT_EQ(cache.prefetched, (std::vector<uint64_t>{0x1000, 0x1040, 0x1080}));
    handler->release();

    // Nothing could ever advance without a cache or with lines of no size.
    EXPECT_EQ(made->createHandler(nullptr, 2, 0, 64), nullptr);
    EXPECT_EQ(made->createHandler(&cache, 2, 0, 0), nullptr);
}

struct Sequence {
    const char* what;
    uint32_t lines;
    uint32_t lineSize;
    std::set<uint64_t> present;
    std::vector<Fetch> fetches;
    std::vector<uint64_t> prefetched;
};

TEST(InstPrefetchHandler, PrefetchesTheLinesThatExecutionReaches) {
    constexpr uint64_t kTop = UINT64_MAX;
    const std::vector<Sequence> sequences = {
        {"a missing next line starts a run of lines + 1 lines", 2, 64, {}, {{0xffc, 0}}, {0x1000, 0x1040, 0x1080}},
        {"present lines of a run are skipped, the first is always asked for",
         2,
         64,
         {0x1040},
         {{0xffc, 0}},
         {0x1000, 0x1080}},
        {"a present next line starts nothing", 2, 64, {0x1000}, {{0xffc, 0}}, {}},
        {"code 0 aligns to 4 and steps 4", 0, 64, {}, {{0x2002, 0}}, {0x2004}},
        {"code 4 aligns to 4 and steps 4", 0, 64, {}, {{0x2003, 4}}, {0x2004}},
        {"code 1 aligns to 2 and steps 2", 0, 64, {}, {{0x2003, 1}}, {0x2004}},
        {"code 3 aligns to 2 and steps 2", 0, 64, {}, {{0x2001, 3}}, {0x2002}},
        {"code 2 keeps every bit and steps 1", 0, 64, {}, {{0x2003, 2}}, {0x2004}},
        {"an unknown code keeps the upper half and stays", 0, 64, {}, {{0x123456789abc, 9}}, {0x123400000000}},
        {"a taken branch goes to its aligned target", 0, 64, {}, {{0x1000, 0, 0x8007, 1, true}}, {0x8006}},
        {"the walk runs at each missing line and skips the line after each run",
         1,
         64,
         {},
         {{0xffc, 0}, {0x1200, 0}},
         {0x1000, 0x1040, 0x1000, 0x1040, 0x10c0, 0x1100, 0x1180, 0x11c0, 0x1204, 0x1244}},
        {"the walk passes over present lines", 0, 64, {0x1000, 0x1040}, {{0xffc, 0}, {0x10c0, 0}}, {0x1080, 0x10c4}},
        {"a jump backwards walks nothing", 0, 64, {}, {{0x2000, 0}, {0x1000, 0}}, {0x2004, 0x1004}},
        {"a far jump forwards walks nothing",
         0,
         64,
         {},
         {{0x1000, 0}, {0x1000 + 64 * 65537 + 64, 0}},
         {0x1004, 0x1000 + 64 * 65537 + 68}},
        {"a run stops at the top of the address space", 4, 64, {}, {{kTop - 0x3f, 2}}, {kTop - 0x3e}},
        {"a walk stops at the top of the address space",
         0,
         16,
         {},
         {{kTop - 0x33, 2}, {kTop, 2}},
         {kTop - 0x32, kTop - 0x32, kTop - 0x12, 0}},
        {"the walk wraps nothing past the top either",
         1,
         16,
         {},
         {{kTop - 0x13, 2}, {kTop, 2}},
         {kTop - 0x12, kTop - 0x2, kTop - 0x12, kTop - 0x2, 0, 0x10}},
    };
    for (const Sequence& sequence : sequences) {
        RecordingCache cache;
        cache.present = sequence.present;
        InstPrefetchHandlerInterface* handler =
            plugin().createHandler(&cache, sequence.lines, RecordingCache::kAttributes, sequence.lineSize);
        ASSERT_NE(handler, nullptr);
        for (const Fetch& fetch : sequence.fetches) {
            handler->notifyFetch(fetch.address, fetch.code, fetch.target, fetch.targetCode, fetch.taken, false, 0);
        }
        EXPECT_EQ(cache.prefetched, sequence.prefetched) << sequence.what;
        handler->release();
    }
}

}  // namespace
