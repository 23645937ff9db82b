// The cost of emitting events: without listeners (the flag test alone), with 1 and 8 callbacks on a two-field
// class, against an indirect call as the unit.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "trace/EventSource.h"

namespace {

void sink(void* user, TQX::v1::EventClass*, const uint8_t* record) {
    *static_cast<uint64_t*>(user) += record[2];
}

void FunctionPointerCall(benchmark::State& state) {
    uint64_t total = 0;
    TQX::v1::EventCallback volatile callback = &sink;
    const uint8_t record[4] = {0, 0, 1, 0};
    for (auto _ : state) {
        callback(&total, nullptr, record);
    }
    benchmark::DoNotOptimize(total);
}
BENCHMARK(FunctionPointerCall);

void EmitTwoIntegers(benchmark::State& state) {
    hx::EventSource<uint32_t, uint64_t> source("bench", "");
    source.addField("a", "", 0, 4);
    source.addField("b", "", 0, 8);
    uint64_t total = 0;
    TQX::v1::EventClass* cls = source.EventClassForMask(3);
    for (int64_t k = 0; k < state.range(0); ++k) {
        cls->AddCallback(&sink, &total);
    }
    uint32_t value = 0;
    for (auto _ : state) {
        source.emit(++value, 42);
    }
    benchmark::DoNotOptimize(total);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EmitTwoIntegers)->Arg(0)->Arg(1)->Arg(8);

}  // namespace
