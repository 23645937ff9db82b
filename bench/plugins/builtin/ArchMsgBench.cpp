// The per-event paths of architectural messages: an event whose key was seen before, which costs one key lookup,
// and a printed event, which reuses its compiled format and text buffer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/nubix/VEPUEnumerations.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "plugins/builtin/archmsgtrace/ArchMsgTrace.h"
#include "trace/ComponentTrace.h"
#include "trace/EventSource.h"
#include "trace/HXTraceManager.h"

namespace {

// Builds the chain from the source outwards: fields, component trace, manager, then the plug-in,
// which is registered last, when the source is already in place.
struct System {
    explicit System(bool suppressRepeats) {
        source.addField("KEY", "", 0, 4);
        source.addField("ADDR", "", 0, 8);
        cpu.addTraceSource(&source);
        manager = std::make_unique<hx::HXTraceManager>(std::map<std::string, nubix::RQInterface*>{{"top.cpu", &cpu}});
        const std::vector<nubix::VEPUParameterValue_t> values = {
            {ArchMsgTrace::kTraceFile, nubix::VEPU_PARAM_STRING, 0, path.string().c_str()},
            {ArchMsgTrace::kSuppressRepeated, nubix::VEPU_PARAM_BOOL, suppressRepeats ? 1 : 0, ""}};
        instance = new ArchMsgTrace("bench", static_cast<uint32_t>(values.size()), values.data(), true);
        instance->RegisterSimulation(manager.get());
    }
    ~System() {
        // Released before the file is removed, as the plug-in may still have it open, and before
        // the members it was registered with are destroyed. The instance is given up through
        // Release, not delete.
        instance->Release();
        std::filesystem::remove(path);
    }

    std::filesystem::path path = std::filesystem::temp_directory_path() / "archmsg-bench.txt";
    hx::ComponentTrace cpu;
    hx::EventSource<uint32_t, uint64_t> source{"ArchMsg.Warning.access", "DISPLAY Access %{ADDR} with key %{KEY:d}"};
    std::unique_ptr<hx::HXTraceManager> manager;
    ArchMsgTrace* instance = nullptr;
};

void BM_SuppressedRepeat(benchmark::State& state) {
    System system(true);
    // Makes key 7 known before timing starts. The loop varies the address alone, so each timed
    // event is a repeat.
    system.source.emit(7, 0x1000);
    uint64_t address = 0;
    for (auto _ : state) {
        system.source.emit(7, ++address);
    }
}
BENCHMARK(BM_SuppressedRepeat);

void BM_PrintedMessage(benchmark::State& state) {
    // With suppression off, the same key is printed each time. The trace file grows with the
    // iterations until the destructor removes it.
    System system(false);
    uint64_t address = 0;
    for (auto _ : state) {
        system.source.emit(7, ++address);
    }
}
BENCHMARK(BM_PrintedMessage);

}  // namespace
