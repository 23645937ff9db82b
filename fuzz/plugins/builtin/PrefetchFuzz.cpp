// Any parameters and any notifications: both prefetchers return, and the data prefetcher remembers no more
// prefetches than its ring holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "interfaces/nubix/VEPUEnumerations.h"
#include "plugins/builtin/dataprefetch/DataPrefetchPlugin.h"
#include "plugins/builtin/dataprefetch/ExampleDataPrefetcher.h"
#include "plugins/builtin/instprefetch/InstPrefetchPlugin.h"

namespace {

// Reads fixed-size numbers from the input; zeros once it is used up.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    template <class T>
    T next() {
        T value{};
        const size_t count = std::min(sizeof(T), size_ - offset_);
        std::memcpy(&value, data_ + offset_, count);
        offset_ += count;
        return value;
    }
    bool done() const { return offset_ >= size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};

// Lines present or not by a hash of the address, so that both paths are taken.
class InstCache : public InstCacheInterface {
public:
    bool isPresent(uint64_t address, uint32_t) override { return ((address * 0x9e3779b97f4a7c15u) >> 61) == 0; }
    void prefetch(uint64_t, uint32_t) override {}
};

class DataCache : public DataCacheInterface {
public:
    explicit DataCache(uint32_t levels) : levels_(levels) {}
    uint32_t getLevelCount() override { return levels_; }
    bool isPresent(uint64_t address, uint64_t, uint32_t) override {
        return ((address * 0x9e3779b97f4a7c15u) >> 62) == 0;
    }
    void prefetch(uint64_t, uint64_t, uint32_t) override {}

private:
    uint32_t levels_;
};

// Runs are as long as the cache model asks; a run of four billion lines is legal but no use to a fuzzer.
constexpr uint32_t kMaxFuzzedLines = 1024;
// Table sizes beyond the ones a fuzzer can fill only slow it down; the prefetcher bounds them itself too.
constexpr uint32_t kMaxFuzzedTable = 4096;

void fuzzInstructionPrefetch(Input& input) {
    InstCache cache;
    InstPrefetchPlugin plugin;
    const uint32_t lines = input.next<uint32_t>() % kMaxFuzzedLines;
    const uint32_t lineSize = input.next<uint32_t>();
    InstPrefetchHandlerInterface* handler = plugin.createHandler(&cache, lines, 0, lineSize);
    if (handler == nullptr) {
        if (lineSize != 0) {
            std::abort();
        }
        return;
    }
    for (int i = 0; i < 64 && !input.done(); ++i) {
        const auto current = input.next<uint64_t>();
        const auto codes = input.next<uint8_t>();
        const auto target = input.next<uint64_t>();
        handler->notifyFetch(current, codes & 7, target, (codes >> 3) & 7, (codes & 0x40) != 0, false, 0);
    }
    handler->release();
}

void fuzzDataPrefetch(Input& input) {
    DataPrefetchValues values;
    for (uint32_t id : {kParamHistoryLength, kParamHistoryThreshold, kParamLfbEntries, kParamPfCount,
                        kParamPfTrackerCount, kParamPfInitialNumber, kParamMbsExpire, kParamPrefetchAllLevels}) {
        if (input.next<uint8_t>() & 1) {
            auto value = input.next<uint32_t>();
            if (id == kParamLfbEntries || id == kParamPfCount || id == kParamPfTrackerCount) {
                value %= kMaxFuzzedTable;
            }
            values[id] = nubix::VEPUParameterValue_t(id, nubix::VEPU_PARAM_INT, value, "");
        }
    }
    const uint32_t ring = values.count(kParamPfTrackerCount) != 0
                              ? std::clamp<uint32_t>(static_cast<uint32_t>(values[kParamPfTrackerCount].intValue), 1,
                                                     ExampleDataPrefetcher::kMaxTableSize)
                              : 64;
    DataCache cache(input.next<uint8_t>() % 8);
    DataPrefetchPlugin plugin("fuzz", values);
    std::unique_ptr<DataPrefetchHandlerInterface> handler(plugin.createHandler(&cache));
    auto& prefetcher = static_cast<ExampleDataPrefetcher&>(*handler);
    uint64_t base = input.next<uint64_t>();
    while (!input.done()) {
        const auto step = input.next<int16_t>();
        if (step == 0x7fff) {
            prefetcher.reset();
            continue;
        }
        base += static_cast<uint64_t>(static_cast<int64_t>(step));
        prefetcher.notifyAccess(0, 0, base, 0);
        if (prefetcher.recentPrefetchCount() > ring) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input(data, size);
    if (input.next<uint8_t>() & 1) {
        fuzzInstructionPrefetch(input);
    } else {
        fuzzDataPrefetch(input);
    }
    return 0;
}
