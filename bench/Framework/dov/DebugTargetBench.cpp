#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "Framework/dov/DebugLayer.h"
#include "Framework/dov/dov_vepu_target.h"
#include "TestEngine.h"
#include "TestModel.h"
#include "interfaces/nubix/VEPU.h"
#include "interfaces/nubix/VEPUBreakpointRecords.h"

namespace {

using namespace dov;
using namespace dov::test;

// A processor model with one program space of 32 MiB, and count program breakpoints every 16 bytes from 0x1000.
struct Processor {
    explicit Processor(int breakpoints) {
        layer = std::make_unique<DebugLayer>(engine);
        engine.onSimulationThread([&] {
            target = std::make_unique<dov_vepu_target>("Core", "bench.cpu", "core", "1");
            const uint32_t pc = target->add_register("pc", "", 32, DOV_DEBUG_ACCESS_READ_WRITE);
            target->register_is_pc(pc);
            target->add_space("code", "", 8, 0xFFFFFFFF, 0, true, false, 1);
            target->add_block("ram", "", 0, 0x1FFFFFF, DOV_DEBUG_ACCESS_READ_WRITE);
            target->set_registers_if(&model);
            target->set_memory_if(&memory);
            target->set_control_if(&model);
        });
        for (int i = 0; i < breakpoints; ++i) {
            nubix::VEPUBptRequest_t request;
            request.type = nubix::VEPU_BPT_PROGRAM;
            request.enabled = 1;
            request.address.location = {0, 0x1000 + 16 * static_cast<uint64_t>(i)};
            uint32_t number = 0;
            target->get_vepu()->VEPUBptSet(&request, &number);
        }
    }
    ~Processor() {
        engine.onSimulationThread([&] { target.reset(); });
    }

    // Memory that keeps nothing, so that the cost measured is the target's.
    struct NullMemory : dov_debug_memory_if {
        bool read_memory(uint32_t, const uint64_t&, uint32_t, uint8_t*) override { return true; }
        bool write_memory(uint32_t, const uint64_t&, uint32_t, const uint8_t*) override { return true; }
        void set_memory_bpt(uint32_t, const uint64_t&) override {}
        void clear_memory_bpt(uint32_t, const uint64_t&) override {}
    };

    TestEngine engine;
    std::unique_ptr<DebugLayer> layer;
    TestModel model;
    NullMemory memory;
    std::unique_ptr<dov_vepu_target> target;
};

void BM_ProgramBreakpointMiss(benchmark::State& state) {
    Processor processor(static_cast<int>(state.range(0)));
    uint64_t address = 0x1004;  // between breakpoints
    for (auto _ : state) {
        benchmark::DoNotOptimize(processor.target->program_bpt_check(0, address));
        address = address == 0x1004 ? 0x1008 : 0x1004;
    }
}
BENCHMARK(BM_ProgramBreakpointMiss)->Arg(0)->Arg(10)->Arg(1000);

void BM_LoadImage16MiB(benchmark::State& state) {
    Processor processor(0);
    const size_t size = 16u << 20;
    const size_t packet = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> image(size, 0x5A);
    nubix::VEPU* vepu = processor.target->get_vepu();
    for (auto _ : state) {
        for (size_t offset = 0; offset < size; offset += packet) {
            uint32_t done = 0;
            vepu->VEPUMemWrite({0, {0, offset}}, static_cast<uint32_t>(packet), 1, image.data() + offset, &done, 0);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_LoadImage16MiB)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
