// The adapter's table, memory and event paths: making an adapter over a target of 10,000 registers, a tenth of them
// compounds of the nine before, reading 16 MiB of memory in units of eight bytes, and turning trace events of two
// integer fields into Kova event records.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../../../tests/plugins/adapters/FakeSystem.h"
#include "kova/codec/KovaRecords.h"
#include "kova/instance/KovaInstance.h"
#include "kova/instance/event/EventStream.h"
#include "kova/instance/memory/KovaInstanceMemory.h"
#include "plugins/adapters/TQXEventStream.h"
#include "plugins/adapters/VEPUKovaAdapter.h"
#include "trace/ComponentTrace.h"
#include "trace/EventSource.h"

namespace {

using namespace nubix;
using kova::r0main::KovaInstance;

// Answers the adapter's queries from a table built once, before timing starts, so a round mostly
// measures the adapter and little of the target.
class ManyRegisters : public UnsupportedVEPU {
public:
    static constexpr uint32_t kCount = 10000;

    ManyRegisters() {
        for (uint32_t i = 0; i < kCount; ++i) {
            VEPURegInfo_t reg;
            adapters::test::copyText(reg.name, "R" + std::to_string(i));
            reg.regNumber = i;
            reg.bitsWide = 32;
            reg.display = VEPU_REGTYPE_HEX;
            reg.attribute = VEPU_REG_READ_WRITE;
            // Numbers ending in 9 become compounds, 1000 in all: register 19 stands for registers
            // 10 to 18. VEPURegGetCompound works out the same nine from the number alone, so the
            // two must agree.
            if (i % 10 == 9) {
                reg.details.type = VEPU_REGTYPE_Compound;
                reg.details.count = 9;
            }
            registers_.push_back(reg);
        }
    }
    RQInterface* ObtainInterface(const char* name, uint32_t, uint32_t* found) override {
        // Other interface names get a null pointer, and found is then left as it was.
        if (std::string(name) != "nubix.VEPU2") {
            return nullptr;
        }
        if (found != nullptr) {
            *found = 0;
        }
        return static_cast<VEPU*>(this);
    }
    VEPUReturn_t VEPUXfaceGetFeatures(VEPUTargetFeatures_t* features) override {
        // Must match the single group that VEPURegGetGroups hands out.
        features->nrRegisterGroups = 1;
        return VEPU_STATUS_OK;
    }
    VEPUReturn_t VEPURegGetGroups(uint32_t start, uint32_t desired, uint32_t* actual, VEPURegGroup_t* out) override {
        *actual = 0;
        // The one group is given when the listing starts at 0 and there is room for it; a later
        // start yields a count of 0 with an OK status.
        if (start == 0 && desired > 0) {
            out[0] = VEPURegGroup_t(1, "All registers.", kCount, "All", false);
            *actual = 1;
        }
        return VEPU_STATUS_OK;
    }
    VEPUReturn_t VEPURegGetMap(uint32_t, uint32_t start, uint32_t desired, uint32_t* actual,
                               VEPURegInfo_t* out) override {
        uint32_t n = 0;
        // Copies a page and stops at the table's end: start 9990 with 100 desired gives 10
        // registers, and a start of 10000 or more gives none. The group argument is ignored, since
        // there is one group.
        for (; n < desired && start + n < kCount; ++n) {
            out[n] = registers_[start + n];
        }
        *actual = n;
        return VEPU_STATUS_OK;
    }
    VEPUReturn_t VEPURegGetCompound(uint32_t reg, uint32_t index, uint32_t desired, uint32_t* actual,
                                    uint32_t* components) override {
        uint32_t n = 0;
        for (; n < desired && index + n < 9; ++n) {
            // For register 19 and index 0 this gives 10 to 18; from index 7, just 17 and 18. An
            // index of 9 or more gives none. The result has meaning for compound registers alone.
            components[n] = reg - 9 + index + n;
        }
        *actual = n;
        return VEPU_STATUS_OK;
    }

private:
    std::vector<VEPURegInfo_t> registers_;
};

void BM_AdapterOver10000Registers(benchmark::State& state) {
    adapters::test::FakeEngine engine;
    ManyRegisters target;
    uint64_t round = 0;
    for (auto _ : state) {
        // The counter gives each round's instance a name of its own on the shared engine. The
        // adapter is declared after the instance it refers to and so is destroyed before it;
        // making and destroying both is part of the measured time.
        KovaInstance instance(&engine.kova, "component.many" + std::to_string(round++), KovaInstance::kThrowOnFailure);
        hx::VEPUKovaAdapter adapter(instance, &target, nullptr, nullptr, hx::AdapterSwitches{});
        benchmark::DoNotOptimize(&adapter);
    }
    // Counts registers, so the rate is registers per second and not adapters.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * ManyRegisters::kCount);
}
BENCHMARK(BM_AdapterOver10000Registers)->Unit(benchmark::kMillisecond);

void BM_Read16MiB(benchmark::State& state) {
    constexpr uint64_t kBytes = 16u << 20;
    adapters::test::FakeEngine engine;
    adapters::test::FakeTarget target("core");
    // The memory gets its full size before the adapter is made over the target.
    target.ram.assign(kBytes, 0x5A);
    KovaInstance instance(&engine.kova, "component.core", KovaInstance::kThrowOnFailure);
    VEPUTargetInfo_t info;
    hx::VEPUKovaAdapter adapter(instance, target.face(), nullptr, &info, hx::AdapterSwitches{});
    kova::r0main::MemorySpaceInfo space;
    space.spaceId = 0;
    for (auto _ : state) {
        // A new result for each read, so no read finds storage left by the one before.
        kova::r0main::MemoryReadResult read;
        // The count is in units, not bytes: 16 MiB / 8 = 2,097,152. Any result other than 0 is a
        // failure, and the break is needed because SkipWithError does not leave the loop itself.
        if (adapter.readMemory(space, target.ramBase, 8, kBytes / 8, read) != 0) {
            state.SkipWithError("the read failed");
            break;
        }
        benchmark::DoNotOptimize(read.data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Read16MiB)->Unit(benchmark::kMillisecond);

void BM_EventsPerSecond(benchmark::State& state) {
    hx::ComponentTrace trace("core", "1", nullptr, "core");
    // The template types, the fields added below and the arguments of emit must agree in order and
    // size: four bytes of opcode, then eight of pc.
    hx::EventSource<uint32_t, uint64_t> source("retire", "An instruction retired.");
    source.addField("opcode", "", 0, 4);
    source.addField("pc", "", 0, 8);
    trace.addTraceSource(&source);
    std::unique_ptr<kova::r0main::EventStream> stream;
    // The order of the test matters: enable is reached when creation has returned 0, so the stream
    // is not used after a failed creation.
    if (hx::createTqxEventStream(stream, &trace, nullptr, "retire", {"opcode", "pc"}) != 0 || stream->enable() != 0) {
        state.SkipWithError("no stream");
        return;
    }
    uint64_t pc = 0x1000;
    for (auto _ : state) {
        // One event per iteration, so items per second are events per second. The pc moves on by 4
        // and the opcode stays the same.
        source.emit(0x13, pc);
        pc += 4;
    }
    // Disabled while the trace and the source still exist, as both are locals of this function.
    stream->disable();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_EventsPerSecond);

}  // namespace
