#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Rv32Subsystem.h"
#include "support/ports/Binding.h"
#include "support/util/Params.h"

namespace {

using rv32::Rv32Core;
using rv32::Rv32Subsystem;

// A scheduler whose one thread runs to its end inside start(), with simulated time advancing at each wait.
class InlineScheduler : public hx::v1_scheduler::SchedulerInterfaceForComponents {
public:
    nubix::RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return this; }
    uint64_t getGlobalQuantum(hx::v1_scheduler::Tag<uint64_t>*) override { return 0; }
    void setGlobalQuantum(uint64_t) override {}
    uint64_t getMinSyncLatency(hx::v1_scheduler::Tag<uint64_t>*) override { return 0; }
    void setMinSyncLatency(uint64_t) override {}
    uint64_t getCurrentTicks(hx::v1_scheduler::Tag<uint64_t>*) override { return ticks; }
    double getTimeResolution() override { return 1e-12; }
    void addSchedulerCallback(hx::v1_scheduler::SchedulerCallback*) override {}
    void removeSchedulerCallback(hx::v1_scheduler::SchedulerCallback*) override {}
    void waitTicks(uint64_t count) override {
        ticks += count;
        ++waits;
    }
    void requestSync(uint64_t) override {}
    hx::v1_scheduler::SchedulerThread* createThread(const char*, hx::v1_scheduler::SchedulerRunnable* body) override {
        struct Thread : hx::v1_scheduler::SchedulerThread {
            InlineScheduler& owner;
            hx::v1_scheduler::SchedulerRunnable* body;
            Thread(InlineScheduler& o, hx::v1_scheduler::SchedulerRunnable* b) : owner(o), body(b) {}
            void start() override { owner.pending = body; }
        };
        return new Thread(*this, body);
    }
    void runThreads() {
        if (pending != nullptr) {
            std::exchange(pending, nullptr)->threadProc();
        }
    }

    uint64_t ticks = 0;
    uint64_t waits = 0;
    hx::v1_scheduler::SchedulerRunnable* pending = nullptr;
};

// The engine's side of the control port: it records what the subsystem tells it.
struct EngineSide {
    hx::HXControlProtocol port;
    std::vector<std::pair<std::string, int>> messages;
    int quits = 0;
    void message(const std::string& text, int kind) { messages.emplace_back(text, kind); }
    void quit() { ++quits; }
    EngineSide() {
        port.message.addBinding(hx::bindMember<&EngineSide::message>(this));
        port.quit.addBinding(hx::bindMember<&EngineSide::quit>(this));
    }
};

struct Fixture {
    InlineScheduler scheduler;
    std::string console;
    Rv32Subsystem subsystem{"sys", 64u << 20, [this](uint8_t byte) { console.push_back(static_cast<char>(byte)); },
                            &scheduler};
    EngineSide engine;

    Fixture() { EXPECT_TRUE(engine.port.connectPort(subsystem.controlPort())); }

    void load(const std::vector<uint8_t>& image) {
        ASSERT_TRUE(
            subsystem.core().memory().write(Rv32Core::kRamBase, image.data(), static_cast<uint32_t>(image.size())));
        subsystem.core().reset(Rv32Core::kRamBase);
    }
};

std::vector<uint8_t> firmware() {
    std::ifstream in(RV32_FIRMWARE_DIR "/hello.bin", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Rv32Subsystem, RunsTheFirmwareInSlicesOfSimulatedTimeAndQuitsAtItsExit) {
    Fixture f;
    f.load(firmware());
    hx::Params params;
    params[rv32::kClockParameter] = std::string("50000000");
    f.engine.port.configure(params);
    EXPECT_EQ(f.subsystem.clockHz(), 50'000'000u);

    std::map<std::string, nubix::RQInterface*> map;
    f.engine.port.populateVEPUMap(map, "");
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.begin()->first, "sys.cpu0");
    EXPECT_NE(nubix::obtain<nubix::VEPU>(map.begin()->second), nullptr);

    f.scheduler.runThreads();
    EXPECT_EQ(f.console, "Hello from RV32I\nfib(30) = 832040\nsum of squares 1..100 = 338350\n");
    EXPECT_EQ(f.engine.quits, 1);
    const uint64_t instructions = f.subsystem.core().instructionCount();
    // 20 ns per instruction at 50 MHz, in picoseconds, the last slice too.
    const uint64_t slices = Rv32Subsystem::kSliceInstructions;
    EXPECT_EQ(f.scheduler.waits, (instructions + slices - 1) / slices);
    EXPECT_EQ(f.scheduler.ticks, instructions * 20'000);
    EXPECT_TRUE(f.engine.messages.empty());
}

TEST(Rv32Subsystem, ReportsAFaultWithItsPcAsAnErrorAndQuits) {
    Fixture f;
    f.load({0xFF, 0xFF, 0xFF, 0xFF});
    f.scheduler.runThreads();
    EXPECT_EQ(f.engine.quits, 1);
    ASSERT_EQ(f.engine.messages.size(), 1u);
    EXPECT_EQ(f.engine.messages[0].first, "sys.cpu0: illegal instruction at PC 0x80000000");
    EXPECT_EQ(f.engine.messages[0].second, -1);
    EXPECT_FALSE(f.subsystem.runSlice(10));
    EXPECT_EQ(f.engine.quits, 1);
}

TEST(Rv32Subsystem, RefusesAClockThatIsNoPositiveNumber) {
    Fixture f;
    for (const char* text : {"0", "fast", "12x", ""}) {
        hx::Params params;
        params[rv32::kClockParameter] = std::string(text);
        f.engine.port.configure(params);
    }
    EXPECT_EQ(f.subsystem.clockHz(), rv32::kDefaultClockHz);
    EXPECT_EQ(f.engine.messages.size(), 4u);
}

}  // namespace
