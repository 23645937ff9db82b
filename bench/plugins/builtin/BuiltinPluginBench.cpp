// The per-instruction and per-access paths of the built-in plug-ins: the CPI of one instruction for profiles of 10
// and 1,000 classes, and one fetch or data access notification at sequential and random addresses.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "interfaces/nubix/VEPUEnumerations.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "plugins/builtin/cpi/CpiDatabase.h"
#include "plugins/builtin/cpi/CpiParser.h"
#include "plugins/builtin/cpiperclass/CPIPerClassPlugin.h"
#include "plugins/builtin/dataprefetch/DataPrefetchPlugin.h"
#include "plugins/builtin/instprefetch/InstPrefetchPlugin.h"

namespace {

// A CPI file of count classes: major opcodes in the low 7 bits, each refined by a function field in bits 12 to 14
// and 25 to 31, so that lookups descend two levels. opcodes receives instructions of random classes.
std::string cpiFileOf(int count, std::vector<uint32_t>& opcodes) {
    std::string text;
    std::vector<uint32_t> values;
    // A tenth of the classes, but at least one, get a major opcode of their own: 1 for a count of
    // 10, 100 for 1000. Above 127 the mask below would make majors coincide.
    const int majors = std::max(1, count / 10);
    for (int i = 0; i < count; ++i) {
        const uint32_t major = static_cast<uint32_t>(i % majors) & 0x7f;
        const auto function = static_cast<uint32_t>(i / majors);
        const std::string name = "C" + std::to_string(i);
        // The low three bits of function go to bits 12 to 14 and the rest to bit 25 upwards. With
        // 1000 classes, class 905 has major 5 and function 9, which gives 0x02001005.
        const uint32_t value = major | ((function & 7) << 12) | ((function >> 3) << 25);
        // The first classes have function 0 and match on the major opcode alone. Later ones with
        // the same major also match under this wider class, so they are its refinements.
        if (i < majors) {
            text += "DefineClass " + name + " Mask=0x7F Value=" + std::to_string(major) + " ISet=R32\n";
        } else {
            text += "DefineClass " + name + " Mask=0xFE00707F Value=" + std::to_string(value) + " ISet=R32\n";
        }
        text += "DefineCpi " + name + " ISet=R32 Cpi=" + std::to_string(1 + i % 7) + "\n";
        values.push_back(value);
    }
    std::minstd_rand random(7);
    for (uint32_t& opcode : opcodes) {
        // The class's fixed bits, and random registers and immediates in the others.
        const uint32_t value = values[random() % values.size()];
        // The mask is the exact complement of 0xFE00707F, bits 7 to 11 and 15 to 24, so the random
        // bits cannot change the class that was picked.
        opcode = value | ((static_cast<uint32_t>(random()) << 7) & 0x01ff8f80);
    }
    return text;
}

void BM_ComputeCpi(benchmark::State& state) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("dov_cpi_bench_" + std::to_string(state.range(0)) + ".cpi");
    std::vector<uint32_t> opcodes(4096);
    // This also fills opcodes. The temporary stream closes at the end of the statement, so the
    // file is complete before the plug-in reads it.
    std::ofstream(path, std::ios::binary) << cpiFileOf(static_cast<int>(state.range(0)), opcodes);
    const nubix::VEPUParameterValue_t file(CPIPerClassPlugin::kCpiFileParameter, nubix::VEPU_PARAM_STRING, 0,
                                           path.string().c_str());
    auto plugin = std::make_unique<CPIPerClassPlugin>("bench", 1, &file);
    std::unique_ptr<CPIPluginInterface> cpis(plugin->create());
    // The file has served its purpose once create has returned, and removing it before the check
    // cleans up on failure too.
    std::filesystem::remove(path);
    if (cpis == nullptr) {
        state.SkipWithError("the CPI file did not load");
        return;
    }
    hx::CpiPluginHandlerInterface* handler = cpis->GetHandler("core", "Generic");
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(handler->ComputeCpi(opcodes[next], 0));
        next = (next + 1) % opcodes.size();
    }
    // Goes back to the object it came from, which must still exist; cpis is destroyed afterwards,
    // on return.
    cpis->ReleaseHandler(handler);
}
BENCHMARK(BM_ComputeCpi)->Arg(10)->Arg(1000);

class InstCache : public InstCacheInterface {
public:
    // Reports a miss when bits 6 to 8 are all zero, which is one 64-byte line in eight on a
    // sequential walk. Both the hit and the miss path are thus taken.
    bool isPresent(uint64_t address, uint32_t) override { return (address & 0x1c0) != 0; }
    void prefetch(uint64_t address, uint32_t) override { benchmark::DoNotOptimize(address); }
};

class DataCache : public DataCacheInterface {
public:
    uint32_t getLevelCount() override { return 2; }
    // Tests bits 6 to 9, so one 64-byte line in sixteen is missing; the level is ignored.
    bool isPresent(uint64_t address, uint64_t, uint32_t) override { return (address & 0x3c0) != 0; }
    void prefetch(uint64_t address, uint64_t, uint32_t) override { benchmark::DoNotOptimize(address); }
};

std::vector<uint64_t> addressesFor(bool sequential, uint64_t step) {
    std::vector<uint64_t> addresses(4096);
    std::minstd_rand random(3);
    for (size_t i = 0; i < addresses.size(); ++i) {
        // Random addresses are multiples of 64 below 256 MiB; the seed is fixed, so runs see the
        // same ones. The table is made ahead so that the loops do not time the generator.
        addresses[i] = sequential ? 0x100000 + i * step : (static_cast<uint64_t>(random()) << 6) & 0xffffffc;
    }
    return addresses;
}

void BM_NotifyFetch(benchmark::State& state) {
    InstCache cache;
    InstPrefetchPlugin plugin;
    InstPrefetchHandlerInterface* handler = plugin.createHandler(&cache, 2, 0, 64);
    // Steps of 4 put sixteen fetches in each 64-byte line, and the 4096 addresses cover 16 KiB
    // before the walk starts over.
    const std::vector<uint64_t> addresses = addressesFor(state.range(0) != 0, 4);
    size_t next = 0;
    for (auto _ : state) {
        handler->notifyFetch(addresses[next], 0, 0, 0, false, false, 0);
        next = (next + 1) % addresses.size();
    }
    handler->release();
}
BENCHMARK(BM_NotifyFetch)->ArgName("sequential")->Arg(1)->Arg(0);

void BM_NotifyAccess(benchmark::State& state) {
    DataCache cache;
    DataPrefetchPlugin plugin("bench", {});
    // Declared after the cache and the plug-in, so the handler is destroyed before both.
    std::unique_ptr<DataPrefetchHandlerInterface> handler(plugin.createHandler(&cache));
    // Steps of 64 put each sequential access in a new line, over 256 KiB in all.
    const std::vector<uint64_t> addresses = addressesFor(state.range(0) != 0, 64);
    size_t next = 0;
    for (auto _ : state) {
        handler->notifyAccess(0, 0, addresses[next], 0);
        next = (next + 1) % addresses.size();
    }
}
// Argument 1 runs the sequential addresses and 0 the random ones.
BENCHMARK(BM_NotifyAccess)->ArgName("sequential")->Arg(1)->Arg(0);

}  // namespace
