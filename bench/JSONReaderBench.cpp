// The framework's JSON reader against a widely used JSON library as the yardstick, on one document of registers,
// strings and nested objects like those of a checkpoint.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>

#include "support/json/JSONReader.h"

namespace {

std::string document() {
    std::string text = "{\"component\":\"sys.cpu0\",\"version\":3,\"registers\":[";
    for (int i = 0; i < 20000; ++i) {
        if (i != 0) {
            text += ',';
        }
        text += "{\"name\":\"x" + std::to_string(i % 32) + "\",\"value\":" + std::to_string(i * 2654435761u) +
                ",\"valid\":true,\"scale\":" + std::to_string(i) + ".25,\"note\":\"line\\nbreak\"}";
    }
    text += "],\"memory\":{\"start\":2147483648,\"size\":67108864,\"pages\":[1,2,3,4,5,6,7,8]}}";
    return text;
}

const std::string& text() {
    static const std::string kText = document();
    return kText;
}

void BM_FrameworkReader(benchmark::State& state) {
    for (auto _ : state) {
        std::istringstream in(text());
        hx::JSONStreamReader reader(in);
        hx::JSONValue value;
        if (!reader.parse(value)) {
            state.SkipWithError("the framework reader refused the document");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text().size()));
}
BENCHMARK(BM_FrameworkReader)->Unit(benchmark::kMillisecond);

void BM_YardstickReader(benchmark::State& state) {
    for (auto _ : state) {
        std::istringstream in(text());
        nlohmann::json value = nlohmann::json::parse(in);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text().size()));
}
BENCHMARK(BM_YardstickReader)->Unit(benchmark::kMillisecond);

}  // namespace
