// Glob matching on the pattern that makes a backtracking matcher exponential; the cost must stay near pattern
// length times text length.
#include <benchmark/benchmark.h>

#include <string>

#include "support/util/GlobStyleMatch.h"

namespace {

void BM_ManyStarsNoMatch(benchmark::State& state) {
    const std::string text(static_cast<size_t>(state.range(0)), 'a');
    for (auto _ : state) {
        benchmark::DoNotOptimize(hx::GlobStyleMatch("*a*a*a*a*b", text));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ManyStarsNoMatch)->RangeMultiplier(4)->Range(16, 4096)->Complexity();

}  // namespace
