// A behaviour call with one binding against a call through a plain function pointer, and the cached lookups of the
// process singletons.
#include <benchmark/benchmark.h>

#include "support/ports/Connectors.h"
#include "support/process/Quiet.h"
#include "support/util/Environment.h"

namespace {

int addOne(void* context, int value) {
    return value + *static_cast<int*>(context);
}

void BM_FunctionPointer(benchmark::State& state) {
    int one = 1;
    int (*volatile function)(void*, int) = &addOne;
    int value = 0;
    for (auto _ : state) {
        value = function(&one, value);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_FunctionPointer);

void BM_ConnectorOneBinding(benchmark::State& state) {
    int one = 1;
    hx::SlaveConnector<int(int)> connector;
    connector.addBinding(hx::Binding::make(&one, &addOne));
    int value = connector(0);
    for (auto _ : state) {
        value = connector(value);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_ConnectorOneBinding);

void BM_IsQuiet(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(hx::isQuiet());
    }
}
BENCHMARK(BM_IsQuiet);

void BM_GetEnvMutex(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(&hx::getEnvMutex());
    }
}
BENCHMARK(BM_GetEnvMutex);

}  // namespace
