// Saving and restoring a participant of 100,000 fields through real files, and reading the JSON text alone.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "checkpoint/BaseCheckpoint.h"
#include "checkpoint/DOVStreamInterface.h"
#include "support/json/JSONReader.h"

namespace {

constexpr uint32_t kFields = 100000;

class Participant : public cp::BaseCheckpoint {
public:
    Participant() : BaseCheckpoint(nullptr) {}
    std::string getComponentName() override { return "bench"; }
    void checkpointState(cp::StreamInterface*, bool) override {
        cp::SerializationInterface& s = *readManifest("root");
        uint64_t count = kFields;
        s.start_array("values", &count);
        for (uint32_t i = 0; i < kFields; ++i) {
            s.field(nullptr, values[i]);
        }
        s.end_array("values");
    }
    uint64_t values[kFields] = {};
};

std::filesystem::path directory() {
    auto path = std::filesystem::temp_directory_path() / "dov-checkpoint-bench";
    std::filesystem::create_directories(path);
    return path;
}

void BM_SaveFields(benchmark::State& state) {
    auto participant = std::make_unique<Participant>();
    for (uint32_t i = 0; i < kFields; ++i) {
        participant->values[i] = uint64_t{i} * 2654435761u;
    }
    dov::DOVStreamInterface streams(directory().string(), "bench");
    for (auto _ : state) {
        benchmark::DoNotOptimize(participant->save(&streams));
    }
    state.SetItemsProcessed(state.iterations() * kFields);
}
BENCHMARK(BM_SaveFields)->Unit(benchmark::kMillisecond);

void BM_RestoreFields(benchmark::State& state) {
    auto participant = std::make_unique<Participant>();
    dov::DOVStreamInterface streams(directory().string(), "bench");
    participant->save(&streams);
    for (auto _ : state) {
        benchmark::DoNotOptimize(participant->restore(&streams));
    }
    state.SetItemsProcessed(state.iterations() * kFields);
}
BENCHMARK(BM_RestoreFields)->Unit(benchmark::kMillisecond);

void BM_ReadJSONText(benchmark::State& state) {
    auto participant = std::make_unique<Participant>();
    dov::DOVStreamInterface streams(directory().string(), "bench");
    participant->save(&streams);
    std::ifstream file(directory() / "bench-root", std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(file), {});
    for (auto _ : state) {
        std::istringstream in(text);
        hx::JSONStreamReader reader(in);
        hx::JSONValue value;
        benchmark::DoNotOptimize(reader.parse(value));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadJSONText)->Unit(benchmark::kMillisecond);

}  // namespace
