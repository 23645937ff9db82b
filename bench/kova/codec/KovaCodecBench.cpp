#include <benchmark/benchmark.h>

#ifdef DOV_BENCH_YARDSTICK_DOM
#include <rapidjson/document.h>
#endif

#include <string>
#include <vector>

#include "kova/codec/JsonToU64Json.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/U64Json.h"
#include "kova/codec/U64JsonToJson.h"

using namespace kova::r0main;

namespace {

constexpr KovaU64JsonStringConstant kMemoryRead("memory_read");
constexpr KovaU64JsonStringConstant kAddress("address");
constexpr KovaU64JsonStringConstant kCount("count");

void EncodeSmallRequest(benchmark::State& state) {
    KovaU64JsonWriter writer;
    for (auto _ : state) {
        writer.clear();
        KovaRequestWriter request(writer, kMemoryRead, 5);
        request.params().member(kAddress).putU64(0x80001000);
        request.params().member(kCount).putU64(16);
        request.setRequestId(0x300000011);
        request.finish();
        benchmark::DoNotOptimize(writer.data());
    }
}
BENCHMARK(EncodeSmallRequest);

void DecodeSmallRequest(benchmark::State& state) {
    KovaU64JsonWriter writer;
    {
        KovaRequestWriter request(writer, kMemoryRead, 5);
        request.params().member(kAddress).putU64(0x80001000);
        request.params().member(kCount).putU64(16);
        request.setRequestId(0x300000011);
    }
    for (auto _ : state) {
        KovaReceivedRequest request(writer.data(), writer.size());
        uint64_t address = 0;
        uint64_t count = 0;
        request.getArg(kAddress, address);
        request.getArg(kCount, count);
        benchmark::DoNotOptimize(address + count);
    }
}
BENCHMARK(DecodeSmallRequest);

std::vector<uint64_t> mebibyteOfWords() {
    std::vector<uint64_t> words((1 << 20) / 8);
    for (size_t i = 0; i < words.size(); ++i) {
        words[i] = i * 0x9E3779B97F4A7C15;
    }
    return words;
}

void U64ArrayToJson(benchmark::State& state) {
    KovaU64JsonWriter writer;
    writer.putU64Array(mebibyteOfWords());
    std::string text;
    for (auto _ : state) {
        text.clear();
        appendU64JsonAsJson(text, Compact, writer.data(), writer.size());
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(U64ArrayToJson);

void U64ArrayFromJson(benchmark::State& state) {
    KovaU64JsonWriter words;
    words.putU64Array(mebibyteOfWords());
    std::string text;
    appendU64JsonAsJson(text, Compact, words.data(), words.size());
    KovaU64JsonWriter writer;
    for (auto _ : state) {
        writer.clear();
        jsonToU64Json(text, writer);
        benchmark::DoNotOptimize(writer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(U64ArrayFromJson);

// Nested responses: each level is parsed once, so the cost grows with the depth, not exponentially.
void NestedResults(benchmark::State& state) {
    std::string text;
    for (int64_t i = 0; i < state.range(0); ++i) {
        text += "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":";
    }
    text += '1';
    text.append(static_cast<size_t>(state.range(0)), '}');
    KovaU64JsonWriter writer;
    for (auto _ : state) {
        writer.clear();
        jsonToU64Json(text, writer);
        benchmark::DoNotOptimize(writer.data());
    }
}
BENCHMARK(NestedResults)->RangeMultiplier(2)->Range(8, 256);

// A document of 50,000 register records, as a client's listing of a large platform.
std::string registerRecords() {
    std::string text = "[";
    for (int i = 0; i < 50000; ++i) {
        text += (i ? "," : "");
        const std::string index = std::to_string(i);
        text += "{\"rscId\":";
        text += index;
        text += ",\"name\":\"R";
        text += index;
        text += "\",\"cname\":\"r\",\"bitWidth\":32,\"description\":\"General purpose register\","
                "\"registerInfo\":{\"breakpointSupport\":\"?\",\"lsbOffset\":0}}";
    }
    text += "]";
    return text;
}

void RegisterRecordsFromJson(benchmark::State& state) {
    const std::string text = registerRecords();
    KovaU64JsonWriter writer;
    for (auto _ : state) {
        writer.clear();
        jsonToU64Json(text, writer);
        benchmark::DoNotOptimize(writer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(RegisterRecordsFromJson);

#ifdef DOV_BENCH_YARDSTICK_DOM
// The yardstick: a common DOM parser on the same text, in this benchmark only.
void RegisterRecordsYardstickDom(benchmark::State& state) {
    const std::string text = registerRecords();
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text.data(), text.size());
        benchmark::DoNotOptimize(document.IsArray());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(RegisterRecordsYardstickDom);
#endif

}  // namespace
