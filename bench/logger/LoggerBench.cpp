// The cost of the call logger: each benchmark makes the same call to a bare target and through a logger in front
// of it in one run. The counter "ratio" is the logged call's time over the bare one's. The logs are written to a
// directory of their own and replaced now and then, so that the disk does not fill up.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/nubix/UnsupportedVEPU.h"
#include "interfaces/nubix/VEPUAddress.h"
#include "interfaces/nubix/VEPURecords.h"
#include "interfaces/nubix/VEPURegisterRecords.h"
#include "logger/VEPULogger.h"

namespace {

using namespace nubix;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kRegisters = 1000;
constexpr uint32_t kMiB = 1 << 20;

// A paused target with 1000 registers and 1 MiB of memory.
class Target final : public UnsupportedVEPU {
public:
    Target() : memory(kMiB) {}
    RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint64_t VEPUGetPC() override { return 0x8000'1234; }
    VEPUReturn_t VEPURegGetMap(uint32_t, uint32_t start, uint32_t desired, uint32_t* actual,
                               VEPURegInfo_t* registers) override {
        const uint32_t n = start < kRegisters ? std::min(desired, kRegisters - start) : 0;
        for (uint32_t i = 0; i < n; ++i) {
            VEPURegInfo_t& r = registers[i];
            std::snprintf(r.name, sizeof r.name, "r%u", start + i);
            std::snprintf(r.description, sizeof r.description, "general register %u", start + i);
            r.regNumber = start + i;
            r.bitsWide = 32;
        }
        *actual = n;
        return VEPU_STATUS_OK;
    }
    VEPUReturn_t VEPUMemWrite(VEPUAddress_t address, uint32_t units, uint32_t unitSize, const uint8_t* data,
                              uint32_t* written, uint8_t) override {
        const size_t offset = address.location.address % memory.size();
        const size_t n = std::min<size_t>(size_t{units} * unitSize, memory.size() - offset);
        std::memcpy(memory.data() + offset, data, n);
        *written = unitSize == 0 ? 0 : static_cast<uint32_t>(n / unitSize);
        return VEPU_STATUS_OK;
    }
    std::vector<uint8_t> memory;
};

// A logger in front of a target, replaced by a fresh one with a fresh file every so many calls.
class LoggedTarget {
public:
    LoggedTarget(VEPU* target, uint64_t callsPerLog) : target_(target), callsPerLog_(callsPerLog) {
        dir_ = std::filesystem::temp_directory_path() / "dov_logger_bench";
        std::filesystem::create_directories(dir_);
        renew();
    }
    ~LoggedTarget() {
        drop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // The logger for the next call.
    VEPU& next() {
        if (++calls_ > callsPerLog_) {
            renew();
            calls_ = 1;
        }
        return *logger_;
    }

private:
    void drop() {
        if (logger_) {
            const std::string file = logger_->logFileName();
            logger_.reset();
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
        }
    }
    void renew() {
        drop();
        logger_ = std::make_unique<VEPU2Logger::VEPULogger>(target_, (dir_ / "VEPUlog-bench").string(), "");
    }

    VEPU* target_;
    uint64_t callsPerLog_;
    uint64_t calls_ = 0;
    std::filesystem::path dir_;
    std::unique_ptr<VEPU2Logger::VEPULogger> logger_;
};

// Runs call once on the bare target and once through the logger per iteration, and reports their ratio.
template <class Call>
void sideBySide(benchmark::State& state, uint64_t callsPerLog, Call call) {
    Target target;
    LoggedTarget logged(&target, callsPerLog);
    Clock::duration bareTime{};
    Clock::duration loggedTime{};
    for (auto _ : state) {
        VEPU& logger = logged.next();
        const auto t0 = Clock::now();
        call(static_cast<VEPU&>(target));
        const auto t1 = Clock::now();
        call(logger);
        const auto t2 = Clock::now();
        bareTime += t1 - t0;
        loggedTime += t2 - t1;
    }
    state.counters["ratio"] = static_cast<double>(loggedTime.count()) / static_cast<double>(bareTime.count());
    state.counters["logged_ns"] = benchmark::Counter(
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(loggedTime).count()),
        benchmark::Counter::kAvgIterations);
}

void BM_GetPC(benchmark::State& state) {
    sideBySide(state, 100'000, [](VEPU& t) { benchmark::DoNotOptimize(t.VEPUGetPC()); });
}
BENCHMARK(BM_GetPC);

void BM_RegGetMap1000(benchmark::State& state) {
    std::vector<VEPURegInfo_t> registers(kRegisters);
    sideBySide(state, 50, [&](VEPU& t) {
        uint32_t actual = 0;
        benchmark::DoNotOptimize(t.VEPURegGetMap(0, 0, kRegisters, &actual, registers.data()));
    });
}
BENCHMARK(BM_RegGetMap1000);

void BM_MemWrite1MiB(benchmark::State& state) {
    const std::vector<uint8_t> data(kMiB, 0x5a);
    sideBySide(state, 2, [&](VEPU& t) {
        uint32_t written = 0;
        VEPUAddress_t address{};
        benchmark::DoNotOptimize(t.VEPUMemWrite(address, kMiB, 1, data.data(), &written, 0));
    });
}
BENCHMARK(BM_MemWrite1MiB)->Unit(benchmark::kMillisecond);

}  // namespace
