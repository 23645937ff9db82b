/*
 * Runs a whole subsystem against small substitutes for its surroundings: a scheduler, the engine's
 * control and run-control ports, and a debugger's callbacks. Some tests let the subsystem's own
 * thread run through the scheduler, which gives exact simulated times; others call runSlice
 * directly to see what one turn of the core does. The substitute engine only counts run and stop
 * requests, so the test itself sends the mode notifications that would follow them. The firmware
 * has to be loaded before the core gets a turn.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../../Framework/dov/RecordingCallback.h"
#include "Rv32Subsystem.h"
#include "interfaces/nubix/VEPUBreakpointRecords.h"
#include "interfaces/nubix/VEPUExecutionRecords.h"
#include "interfaces/nubix/VEPURecords.h"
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
    // One tick is a picosecond. The tick counts expected below rest on this.
    double getTimeResolution() override { return 1e-12; }
    void addSchedulerCallback(hx::v1_scheduler::SchedulerCallback*) override {}
    void removeSchedulerCallback(hx::v1_scheduler::SchedulerCallback*) override {}
    // Time moves only here, and the call returns at once. The number of waits tells how many
    // slices the subsystem made.
    void waitTicks(uint64_t count) override {
        ticks += count;
        ++waits;
    }
    void requestSync(uint64_t) override {}
    // The caller receives the new thread object; the scheduler keeps no pointer to it.
    hx::v1_scheduler::SchedulerThread* createThread(const char*, hx::v1_scheduler::SchedulerRunnable* body) override {
        struct Thread : hx::v1_scheduler::SchedulerThread {
            InlineScheduler& owner;
            hx::v1_scheduler::SchedulerRunnable* body;
            Thread(InlineScheduler& o, hx::v1_scheduler::SchedulerRunnable* b) : owner(o), body(b) {}
            // Starting only notes the body in the scheduler. It runs when the test calls
            // runThreads, which leaves room to configure the subsystem first.
            void start() override { owner.pending = body; }
        };
        return new Thread(*this, body);
    }
    void runThreads() {
        if (pending != nullptr) {
            // The slot is emptied before the body runs, so a body runs once for each start, and a
            // start made from within the body is kept for the next call.
            std::exchange(pending, nullptr)->threadProc();
        }
    }

    uint64_t ticks = 0;
    uint64_t waits = 0;
    // There is room for one body: a second start before runThreads would replace the first.
    hx::v1_scheduler::SchedulerRunnable* pending = nullptr;
};

// The engine's side of the control port: it records what the subsystem tells it.
struct EngineSide {
    hx::HXControlProtocol port;
    std::vector<std::pair<std::string, int>> messages;
    int quits = 0;
    void message(const std::string& text, int kind) { messages.emplace_back(text, kind); }
    void quit() { ++quits; }
    // The bindings point to this object, so it has to stay where it was built.
    EngineSide() {
        port.message.addBinding(hx::bindMember<&EngineSide::message>(this));
        port.quit.addBinding(hx::bindMember<&EngineSide::quit>(this));
    }
};

// The subsystem gets a pointer to the scheduler and a callback that appends to console. Both are
// declared before it, so they exist when it is built and are still there when it is destroyed.
struct Fixture {
    InlineScheduler scheduler;
    std::string console;
    Rv32Subsystem subsystem{"sys", 64u << 20, [this](uint8_t byte) { console.push_back(static_cast<char>(byte)); },
                            &scheduler};
    EngineSide engine;

    // EXPECT is used because a constructor cannot contain ASSERT, which returns from the function.
    Fixture() { EXPECT_TRUE(engine.port.connectPort(subsystem.controlPort())); }

    // Writes straight into the core's memory and then resets the core to the first byte of the
    // image. An image that does not fit fails the assertion and skips the reset.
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
    // The clock reaches the subsystem as text, before its thread has run.
    f.engine.port.configure(params);
    EXPECT_EQ(f.subsystem.clockHz(), 50'000'000u);

    std::map<std::string, nubix::RQInterface*> map;
    f.engine.port.populateVEPUMap(map, "");
    // The subsystem offers one target, named after itself with .cpu0 added. The entry is a general
    // interface pointer, from which the debug interface is obtained by type.
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.begin()->first, "sys.cpu0");
    EXPECT_NE(nubix::obtain<nubix::VEPU>(map.begin()->second), nullptr);

    f.scheduler.runThreads();
    EXPECT_EQ(f.console, "Hello from RV32I\nfib(30) = 832040\nsum of squares 1..100 = 338350\n");
    EXPECT_EQ(f.engine.quits, 1);
    const uint64_t instructions = f.subsystem.core().instructionCount();
    // 20 ns per instruction at 50 MHz, in picoseconds, the last slice too.
    const uint64_t slices = Rv32Subsystem::kSliceInstructions;
    // This rounds the quotient up, because a last, partly filled slice also takes one wait. If a
    // slice were 1000 instructions, 2500 instructions would give (2500 + 999) / 1000 = 3 waits.
    EXPECT_EQ(f.scheduler.waits, (instructions + slices - 1) / slices);
    EXPECT_EQ(f.scheduler.ticks, instructions * 20'000);
    EXPECT_TRUE(f.engine.messages.empty());
}

TEST(Rv32Subsystem, ReportsAFaultWithItsPcAsAnErrorAndQuits) {
    Fixture f;
    // Four bytes of 0xFF make an instruction word of all ones, which is illegal, so the fault
    // comes at the very first PC.
    f.load({0xFF, 0xFF, 0xFF, 0xFF});
    f.scheduler.runThreads();
    EXPECT_EQ(f.engine.quits, 1);
    ASSERT_EQ(f.engine.messages.size(), 1u);
    EXPECT_EQ(f.engine.messages[0].first, "sys.cpu0: illegal instruction at PC 0x80000000");
    EXPECT_EQ(f.engine.messages[0].second, -1);
    // Once the core has faulted, a slice answers false and the engine is not told to quit a second
    // time.
    EXPECT_FALSE(f.subsystem.runSlice(10));
    EXPECT_EQ(f.engine.quits, 1);
}

TEST(Rv32Subsystem, RefusesAClockOutsideOneHertzToOneTerahertz) {
    Fixture f;
    // Zero lies below the range, 1000000000001 is one above it, and the last value is the largest
    // that 64 unsigned bits hold. 12x begins with a valid number, so the whole text has to be
    // read.
    const std::vector<std::string> refused = {"0", "fast", "12x", "", "1000000000001", "18446744073709551615"};
    for (const std::string& text : refused) {
        hx::Params params;
        params[rv32::kClockParameter] = text;
        f.engine.port.configure(params);
    }
    // A refused value leaves the clock as it was and sends the engine one message.
    EXPECT_EQ(f.subsystem.clockHz(), rv32::kDefaultClockHz);
    EXPECT_EQ(f.engine.messages.size(), refused.size());
    hx::Params fastest;
    fastest[rv32::kClockParameter] = std::string("1000000000000");
    // The upper limit itself is accepted. At this rate a cycle lasts one picosecond, a single tick
    // of the scheduler above.
    f.engine.port.configure(fastest);
    EXPECT_EQ(f.subsystem.clockHz(), rv32::kMaxClockHz);
}

// The engine's side of the run-control port: it counts the requests and sends the mode notifications.
struct EngineExecution {
    hx::VEPUExecutionControlProtocolHexgen port;
    int runs = 0;
    int stops = 0;
    // The request is counted and granted, but nothing changes mode by it. The test sends
    // callbackModeChangeRun or callbackModeChangeStop when it wants the change to happen.
    nubix::VEPUReturn_t run() {
        ++runs;
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t stop() {
        ++stops;
        return nubix::VEPU_STATUS_OK;
    }
    EngineExecution() {
        port.run.addBinding(hx::bindMember<&EngineExecution::run>(this));
        port.stop.addBinding(hx::bindMember<&EngineExecution::stop>(this));
    }
};

// The engine may carry out a stop only after the kernel has given the core further turns (while a debugger's
// resume is still under way, say). Until the simulation runs again the core executes nothing: else it would leave
// the breakpoint that it reported, or run on after a step.
TEST(Rv32Subsystem, ACoreThatStoppedTheSimulationWaitsForItToRunAgain) {
    Fixture f;
    f.load(firmware());
    EngineExecution engine;
    ASSERT_TRUE(f.subsystem.executionPort().connectPort(engine.port));
    nubix::VEPU& target = f.subsystem.target();
    Rv32Core& core = f.subsystem.core();
    nubix::VEPUBptRequest_t request;
    request.address = nubix::VEPUAddress_t{0, nubix::VEPULocation_t{0, Rv32Core::kRamBase + 8}};
    request.enabled = 1;
    uint32_t breakpoint = 0;
    ASSERT_EQ(target.VEPUBptSet(&request, &breakpoint), nubix::VEPU_STATUS_OK);

    // The slice answers true although the core stopped after two instructions: a breakpoint does
    // not end the simulation. The stop is asked of the engine instead.
    ASSERT_TRUE(f.subsystem.runSlice(1000));
    ASSERT_EQ(core.pc(), Rv32Core::kRamBase + 8);
    EXPECT_EQ(engine.stops, 1);
    // No notification has come since the stop request, so this slice executes nothing and the PC
    // and the count stay put.
    EXPECT_TRUE(f.subsystem.runSlice(1000));
    EXPECT_EQ(core.pc(), Rv32Core::kRamBase + 8);
    EXPECT_EQ(core.instructionCount(), 2u);

    // A step of three, once the simulation runs, executes three instructions and holds the core again.
    ASSERT_EQ(target.VEPUExecSingleStep(3, false, false), nubix::VEPU_STATUS_OK);
    // The notification releases the core. The step moves past the breakpoint under the PC and adds
    // three to the two instructions already executed.
    engine.port.callbackModeChangeRun();
    EXPECT_TRUE(f.subsystem.runSlice(1000));
    EXPECT_EQ(core.instructionCount(), 5u);
    EXPECT_EQ(engine.stops, 2);
    EXPECT_TRUE(f.subsystem.runSlice(1000));
    EXPECT_EQ(core.instructionCount(), 5u);

    // A breakpoint ends a step early, and what was left of it does not stop the next run.
    request.address.location.address = core.pc() + 8;
    // The variable now holds the number of this second breakpoint. The first one stays set for the
    // rest of the test.
    ASSERT_EQ(target.VEPUBptSet(&request, &breakpoint), nubix::VEPU_STATUS_OK);
    ASSERT_EQ(target.VEPUExecSingleStep(100, false, false), nubix::VEPU_STATUS_OK);
    engine.port.callbackModeChangeRun();
    EXPECT_TRUE(f.subsystem.runSlice(1000));
    // Of the hundred steps two were executed, from 5 to 7, when the new breakpoint ended the step.
    EXPECT_EQ(core.instructionCount(), 7u);
    EXPECT_EQ(engine.stops, 3);
    ASSERT_EQ(target.VEPUBptClear(breakpoint), nubix::VEPU_STATUS_OK);  // it sits in a loop
    ASSERT_EQ(target.VEPUExecContinue(), nubix::VEPU_STATUS_OK);
    EXPECT_TRUE(f.subsystem.runSlice(1000));
    // No run notification follows the continue, and still the core gets its full slice: 7 + 1000.
    // The 98 steps left over from before no longer count.
    EXPECT_EQ(core.instructionCount(), 1007u);
    EXPECT_EQ(engine.stops, 3);
}

TEST(Rv32Subsystem, AContinueCancelsAStepStillUnderWay) {
    Fixture f;
    f.load(firmware());
    EngineExecution engine;
    ASSERT_TRUE(f.subsystem.executionPort().connectPort(engine.port));
    nubix::VEPU& target = f.subsystem.target();
    ASSERT_EQ(target.VEPUExecSingleStep(3, false, false), nubix::VEPU_STATUS_OK);
    ASSERT_EQ(target.VEPUExecContinue(), nubix::VEPU_STATUS_OK);
    engine.port.callbackModeChangeRun();
    EXPECT_TRUE(f.subsystem.runSlice(1000));
    // The step would have held the core after three instructions. The full slice and the absence
    // of a stop request show that the continue removed it.
    EXPECT_EQ(f.subsystem.core().instructionCount(), 1000u);
    EXPECT_EQ(engine.stops, 0);
}

// An engine that, like the real one, answers getProxyingOK for the calling thread: only threads other than the
// simulation thread (here the test's own) need their calls queued, and only while marshalling is on.
struct ProxyingEngine : EngineExecution {
    // The thread that builds this object counts as the simulation thread, so it has to be built in
    // the test's own thread.
    std::thread::id simulationThread = std::this_thread::get_id();
    bool marshalling = true;
    int queued = 0;
    bool getProxyingOK() { return marshalling && std::this_thread::get_id() != simulationThread; }
    // The runnable is executed on the spot. The counter only shows that the call came by this way.
    nubix::VEPUReturn_t runRunnable(hx::Runnable& runnable) {
        ++queued;
        runnable.run();
        return nubix::VEPU_STATUS_OK;
    }
    ProxyingEngine() {
        port.getProxyingOK.addBinding(hx::bindMember<&ProxyingEngine::getProxyingOK>(this));
        port.runRunnable.addBinding(hx::bindMember<&ProxyingEngine::runRunnable>(this));
    }
};

// The engine is asked during elaboration, on the simulation thread, where it answers false; a debugger's call from
// another thread must still be queued.
TEST(Rv32Subsystem, CallsFromADebuggerThreadAreQueuedWhenTheEngineSaysSoForThatThread) {
    Fixture f;
    ProxyingEngine engine;
    ASSERT_TRUE(f.subsystem.executionPort().connectPort(engine.port));
    std::map<std::string, nubix::RQInterface*> map;
    f.engine.port.populateVEPUMap(map, "");
    ASSERT_EQ(map.count("sys.cpu0"), 1u);
    f.subsystem.core().setReg(7, 42);

    const auto readFromAnotherThread = [&] {
        uint32_t value = 0;
        std::thread debugger([&] {
            nubix::VEPUReg_t reg;
            reg.regNumber = 7;
            uint32_t read = 0;
            // A failed assertion here leaves the thread's function alone. value then stays 0 and
            // the comparison with 42 outside fails as well.
            ASSERT_EQ(f.subsystem.target().VEPURegRead(1, &reg, &read, 0), nubix::VEPU_STATUS_OK);
            std::memcpy(&value, reg.bytes, sizeof value);
        });
        // The join comes before value is read, so the two threads do not touch it at the same
        // time.
        debugger.join();
        return value;
    };
    EXPECT_EQ(readFromAnotherThread(), 42u);
    EXPECT_EQ(engine.queued, 1);
    // With marshalling off the engine lets the call through directly.
    engine.marshalling = false;
    EXPECT_EQ(readFromAnotherThread(), 42u);
    EXPECT_EQ(engine.queued, 1);
}

TEST(Rv32Subsystem, RunControlReportsModeChangesAndResumesPastABreakpoint) {
    Fixture f;
    f.load(firmware());
    EngineExecution engine;
    ASSERT_TRUE(f.subsystem.executionPort().connectPort(engine.port));
    nubix::VEPU& target = f.subsystem.target();
    dov::test::RecordingCallback debugger;
    dov::test::RecordingCallback quiet;
    auto flags = dov::test::RecordingCallback::all();
    ASSERT_EQ(target.VEPUXfaceAddCallback(&debugger, flags.data()), nubix::VEPU_STATUS_OK);
    // The same array serves both registrations. The first callback still gets its mode changes
    // below, so a registration does not depend on the array afterwards.
    flags[nubix::VEPU_CB_ModeChange] = 0;
    ASSERT_EQ(target.VEPUXfaceAddCallback(&quiet, flags.data()), nubix::VEPU_STATUS_OK);
    uint32_t mode = 99;
    ASSERT_EQ(target.VEPUExecGetMode(&mode), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(mode, nubix::VEPU_EXECMODE_Stop);

    ASSERT_EQ(target.VEPUExecContinue(), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(engine.runs, 1);
    engine.port.callbackModeChangeRun();
    engine.port.callbackModeChangeRun();  // no change, no notification

    nubix::VEPUBptRequest_t request;
    request.address = nubix::VEPUAddress_t{0, nubix::VEPULocation_t{0, Rv32Core::kRamBase + 8}};
    request.enabled = 1;
    uint32_t breakpoint = 0;
    ASSERT_EQ(target.VEPUBptSet(&request, &breakpoint), nubix::VEPU_STATUS_OK);
    EXPECT_TRUE(f.subsystem.runSlice(1000));
    EXPECT_EQ(f.subsystem.core().pc(), Rv32Core::kRamBase + 8);
    EXPECT_EQ(engine.stops, 1);
    engine.port.callbackModeChangeStop();  // the stop that follows keeps the breakpoint mode
    ASSERT_EQ(target.VEPUExecGetMode(&mode), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(mode, nubix::VEPU_EXECMODE_Bpt);

    // Resumed, the core moves on from the breakpoint instead of stopping there again.
    ASSERT_EQ(target.VEPUExecSetMode(nubix::VEPU_EXECMODE_Run), nubix::VEPU_STATUS_OK);
    // Setting the mode to Run asks the engine to run, just as a continue does.
    EXPECT_EQ(engine.runs, 2);
    engine.port.callbackModeChangeRun();
    // A slice of one instruction is enough to show the move: the PC goes from base + 8 to base +
    // 12 and no further stop is requested.
    EXPECT_TRUE(f.subsystem.runSlice(1));
    EXPECT_EQ(f.subsystem.core().pc(), Rv32Core::kRamBase + 12);
    EXPECT_EQ(engine.stops, 1);

    ASSERT_EQ(target.VEPUExecStop(), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(engine.stops, 2);
    engine.port.callbackModeChangeStop();
    EXPECT_EQ(target.VEPUExecSetMode(nubix::VEPU_EXECMODE_HighLevelStep), nubix::VEPU_STATUS_ArgNotSupported);

    ASSERT_EQ(target.VEPUXfaceRemoveCallback(&debugger), nubix::VEPU_STATUS_OK);
    // A callback that is no longer registered is an illegal argument.
    EXPECT_EQ(target.VEPUXfaceRemoveCallback(&debugger), nubix::VEPU_STATUS_IllegalArgument);
    engine.port.callbackModeChangeRun();
    // The first number is the mode, 0 for stop, 1 for run and 2 for breakpoint; the second is the
    // breakpoint's number, or 0 in the other modes. The run notification sent after the removal
    // adds no fifth entry.
    const std::vector<std::string> expected{"mode 1 0", "mode 2 " + std::to_string(breakpoint), "mode 1 0", "mode 0 0"};
    EXPECT_EQ(debugger.events(), expected);
    EXPECT_TRUE(quiet.events().empty());

    nubix::VEPUExecMode_t modes[4];
    uint32_t count = 0;
    ASSERT_EQ(target.VEPUExecGetModes(0, 4, &count, modes), nubix::VEPU_STATUS_OK);
    // Four modes are asked for and three exist. The count gives the number of entries filled in.
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(modes[2].number, nubix::VEPU_EXECMODE_Bpt);
    EXPECT_STREQ(modes[1].name, "Run");
}

}  // namespace
