#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "Framework/Engine/SimulationEngine.h"
#include "Framework/dov/DebugLayer.h"
#include "TestHost.h"
#include "interfaces/nubix/UnsupportedVEPU.h"
#include "interfaces/nubix/VEPUEnumerations.h"
#include "interfaces/nubix/VEPUErrorCallback.h"
#include "interfaces/nubix/VEPUSimulationCallback.h"
#include "kova/codec/KovaErrorCode.h"
#include "kova/codec/U64Json.h"
#include "support/process/AsyncEvent.h"

namespace {

using dov::SimulationEngine;
using enginetest::RecordingEvents;
using enginetest::TestHost;
using enginetest::TestSubsystem;
using enginetest::waitFor;
namespace u64json = kova::r0main::u64json;

const std::vector<uint32_t> kElaboration = {0, 1, 2, 3, 4, 5, 6, 7, 8};
const std::vector<uint32_t> kStart = {9, 10, 11, 12};
const std::vector<uint32_t> kEnd = {19, 20, 21, 22};

std::vector<uint32_t> joined(std::initializer_list<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

class EngineTest : public testing::Test {
protected:
    void make() {
        engine = std::make_unique<SimulationEngine>("sim", &host);
        engine->setSimulationEvents(&events);
    }
    // Elaboration and start of simulation for every subsystem, as the host's callbacks drive them.
    void elaborateAndStart(const std::vector<TestSubsystem*>& subsystems) {
        if (subsystems.empty()) {
            engine->connect(nullptr);
        }
        for (TestSubsystem* subsystem : subsystems) {
            engine->connect(subsystem);
        }
        engine->init();
        if (subsystems.empty()) {
            engine->reset(nullptr);
        }
        for (TestSubsystem* subsystem : subsystems) {
            engine->reset(subsystem);
        }
    }

    TestHost host;
    RecordingEvents events;
    std::unique_ptr<SimulationEngine> engine;
};

TEST_F(EngineTest, PhasesComeInTheirOrderWithNoneOneAndTwoSubsystems) {
    struct Case {
        int subsystems;
        std::vector<uint32_t> phases;
    };
    const Case cases[] = {
        {0, joined({kElaboration, kStart, kEnd})},
        {1, joined({kElaboration, kStart, kEnd})},
        {2, joined({{0, 1, 2, 4, 5, 3, 6, 7, 8}, kStart, kEnd})},
    };
    for (const Case& c : cases) {
        TestHost caseHost;
        RecordingEvents caseEvents;
        SimulationEngine caseEngine("sim", &caseHost);
        caseEngine.setSimulationEvents(&caseEvents);
        std::vector<std::unique_ptr<TestSubsystem>> owned;
        std::vector<TestSubsystem*> subsystems;
        for (int i = 0; i < c.subsystems; ++i) {
            owned.push_back(std::make_unique<TestSubsystem>("s" + std::to_string(i)));
            subsystems.push_back(owned.back().get());
            caseEngine.registerSubsystem(subsystems.back());
        }
        for (TestSubsystem* subsystem : subsystems) {
            caseEngine.connect(subsystem);
        }
        if (subsystems.empty()) {
            caseEngine.connect(nullptr);
        }
        caseEngine.init();
        caseEngine.init();
        for (TestSubsystem* subsystem : subsystems) {
            caseEngine.reset(subsystem);
        }
        if (subsystems.empty()) {
            caseEngine.reset(nullptr);
        }
        caseEngine.end();
        caseEngine.end();
        EXPECT_EQ(caseEvents.phases(), c.phases) << c.subsystems;
        for (TestSubsystem* subsystem : subsystems) {
            EXPECT_EQ(subsystem->steps(),
                      (std::vector<std::string>{"instantiate", "configure", "init", "interconnect", "populateVepuMap",
                                                "reset", "load", "disconnect", "terminate"}))
                << subsystem->getName();
        }
    }
}

// A subsystem that registers once the others are elaborated (or even started) is driven through its own steps, and
// the shared steps and phases do not come again.
TEST_F(EngineTest, ALateSubsystemIsDrivenAloneAndRepeatsNoSharedStep) {
    make();
    TestSubsystem a("a");
    TestSubsystem b("b");
    TestSubsystem c("c");
    testing::internal::CaptureStdout();
    engine->registerSubsystem(&a);
    engine->connect(&a);
    engine->init();
    engine->registerSubsystem(&b);
    engine->connect(&b);
    engine->reset(&a);
    engine->reset(&b);
    engine->registerSubsystem(&c);
    engine->connect(&c);
    engine->reset(&c);
    engine->end();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(events.phases(), joined({kElaboration, kStart, kEnd}));
    const std::vector<std::string> own = {"instantiate", "configure", "init", "interconnect", "populateVepuMap"};
    for (const TestSubsystem* late : {&b, &c}) {
        const std::vector<std::string> steps = late->steps();
        EXPECT_TRUE(std::equal(own.begin(), own.end(), steps.begin())) << late->getName();
        EXPECT_EQ(std::count(steps.begin(), steps.end(), "terminate"), 1) << late->getName();
    }
    EXPECT_EQ(host.shutdownCalls(), 1);
}

TEST_F(EngineTest, ARefusedSubsystemIsNeitherDrivenNorCountedAndCannotUnregisterTheFirst) {
    make();
    TestSubsystem first("sys");
    TestSubsystem duplicate("sys");
    TestSubsystem other("other");
    testing::internal::CaptureStdout();
    engine->registerSubsystem(&first);
    const std::string banner = testing::internal::GetCapturedStdout();
    EXPECT_NE(banner.find("11.27.31"), std::string::npos);
    engine->registerSubsystem(&duplicate);
    engine->setSingleSubsystem(true);
    engine->registerSubsystem(&other);
    EXPECT_EQ(host.reports().count("error", "'sys'"), 1u);
    EXPECT_EQ(
        host.reports().count(
            "error", "dov::dov_set_single_evs() called but multiple EVSes are attempting to be registered.(other)"),
        1u);
    EXPECT_EQ(engine->subsystemCount(), 1u);

    engine->connect(&duplicate);
    engine->unregisterSubsystem(&duplicate);
    EXPECT_TRUE(duplicate.steps().empty());
    EXPECT_EQ(engine->subsystemCount(), 1u);
    EXPECT_FALSE(engine->isEndStarted());
    engine->connect(&first);
    EXPECT_EQ(events.phases(), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(engine->getComponentPrefix(&first), "sys.");
    EXPECT_EQ(engine->getSystemName(), "Hexgen:sim");
}

TEST_F(EngineTest, AStopRequestedFromManyThreadsInterruptsOnceAndAsksTheHostOnce) {
    make();
    TestSubsystem a("a");
    TestSubsystem b("b");
    engine->registerSubsystem(&a);
    engine->registerSubsystem(&b);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] { engine->requestStop(); });
    }
    engine->simExecPortSimKilled();
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(a.interrupts(), 1);
    EXPECT_EQ(b.interrupts(), 1);
    EXPECT_EQ(host.shutdownCalls(), 1);
}

TEST_F(EngineTest, AStoppedRunDoesNotSimulateNorDriveTheSubsystems) {
    make();
    TestSubsystem sys("sys");
    engine->registerSubsystem(&sys);
    host.reports().set_verbosity_level(500);
    engine->connect(&sys);
    engine->init();
    engine->requestStop();
    engine->reset(&sys);
    EXPECT_EQ(host.reports().count("trace", "vepuExecPortRun()"), 0u);
    EXPECT_EQ(sys.steps(),
              (std::vector<std::string>{"instantiate", "configure", "init", "interconnect", "populateVepuMap"}));
    engine->end();
}

// A stop that comes while the pending loads run, as a fatal message of a failing load does.
class StoppingLoadSubsystem : public TestSubsystem {
public:
    StoppingLoadSubsystem(const char* name, SimulationEngine*& engine) : TestSubsystem(name), m_engine(engine) {}
    void loadPendingApplicationsAndData() override {
        TestSubsystem::loadPendingApplicationsAndData();
        m_engine->requestStop();
    }

private:
    SimulationEngine*& m_engine;
};

TEST_F(EngineTest, AStopDuringThePendingLoadsKeepsTheRunFromSimulating) {
    make();
    SimulationEngine* raw = engine.get();
    StoppingLoadSubsystem first("first", raw);
    TestSubsystem second("second");
    engine->registerSubsystem(&first);
    engine->registerSubsystem(&second);
    host.reports().set_verbosity_level(500);
    elaborateAndStart({&first, &second});
    EXPECT_EQ(host.reports().count("verbose", "vepuExecPortRun()"), 0u);
    const std::vector<std::string> steps = second.steps();
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "load"), 0);
    engine->end();
}

TEST_F(EngineTest, WithoutASchedulerTheEngineGoesOnAndConnectStopsTheRun) {
    host.withoutScheduler();
    make();
    EXPECT_EQ(host.reports().count("error", "sim: null pointer returned"), 1u);
    EXPECT_EQ(engine->currentTicks(), 0u);
    EXPECT_FALSE(host.hasCallback());
    engine->connect(nullptr);
    EXPECT_TRUE(engine->isStopRequested());
    EXPECT_EQ(host.shutdownCalls(), 1);
    engine->end();
}

TEST_F(EngineTest, ResetIsRefusedWhileRunningAndRunsAtTheNextDrainWhenPaused) {
    make();
    TestSubsystem sys("sys");
    engine->registerSubsystem(&sys);
    engine->debugLayer().incrementSelectionCount();  // a debugger holds the run, so a pause does not end it
    std::promise<void> started;
    host.startSimulationThread(
        [&] {
            elaborateAndStart({&sys});
            started.set_value();
        },
        [&] { engine->end(); });
    started.get_future().wait();
    EXPECT_EQ(engine->vepuExecPortReset(1), nubix::VEPU_STATUS_IllegalArgument);
    host.run();
    ASSERT_TRUE(waitFor([&] { return host.is_running(); }));
    EXPECT_EQ(engine->vepuExecPortReset(0), nubix::VEPU_STATUS_TargetBusy);
    host.stop();
    ASSERT_TRUE(waitFor([&] { return !host.is_running(); }));
    const int wakes = host.wakeCalls();
    EXPECT_EQ(engine->vepuExecPortReset(0), nubix::VEPU_STATUS_OK);
    // The reset wakes the simulation thread like any other work.
    ASSERT_TRUE(waitFor([&] {
        auto phases = events.phases();
        return phases.size() >= 3 &&
               std::vector<uint32_t>(phases.end() - 3, phases.end()) == std::vector<uint32_t>{13, 14, 15};
    }));
    EXPECT_GT(host.wakeCalls(), wakes);
    EXPECT_EQ(sys.steps().back(), "reset");
    host.shutdown();
    host.joinSimulationThread();
    EXPECT_EQ(engine->vepuExecPortReset(0), nubix::VEPU_STATUS_TargetBusy);
    EXPECT_FALSE(host.callbackRemovedWhileWaking());
}

// Records the message and who handed it over; answers nothing.
struct CountingTarget : kova::r0main::KovaInterface {
    std::atomic<int> handled{0};
    enginetest::ModelGuard* model = nullptr;
    void kovaHandleMessage(const uint64_t*) override {
        model->enter();
        ++handled;
        model->leave();
    }
};

struct ResponseCounter : kova::r0main::KovaInterface {
    std::atomic<int> answered{0};
    void kovaHandleMessage(const uint64_t*) override { ++answered; }
};

struct ModelRunnable : hx::Runnable {
    enginetest::ModelGuard* model = nullptr;
    std::atomic<int> runs{0};
    void run() override {
        model->enter();
        ++runs;
        std::this_thread::yield();
        model->leave();
    }
};

void hammer(bool connectOnSecondThread) {
    TestHost host;
    RecordingEvents events;
    SimulationEngine engine("sim", &host);
    engine.setSimulationEvents(&events);
    TestSubsystem sys("sys", &host.model());
    engine.registerSubsystem(&sys);
    CountingTarget target;
    target.model = &host.model();
    ResponseCounter replies;
    engine.setKovaReplyRoute(&replies);
    engine.debugLayer().incrementSelectionCount();  // a debugger holds the run, so a pause does not end it

    std::promise<void> started;
    std::atomic<bool> startedFlag{false};
    auto elaborate = [&] {
        engine.connect(&sys);
        engine.init();
        engine.reset(&sys);
        startedFlag = true;
        started.set_value();
    };
    std::thread elaborator;
    if (connectOnSecondThread) {
        // The host elaborates on a thread other than the engine's creator, then hands over to its loop.
        host.startSimulationThread([&] { started.get_future().wait(); }, [&] { engine.end(); });
        elaborator = std::thread(elaborate);
    } else {
        host.startSimulationThread(elaborate, [&] { engine.end(); });
    }

    constexpr int kClients = 4;
    constexpr int kCallsPerClient = 300;
    std::atomic<int> requestsSent{0};
    std::atomic<int> callsDone{0};
    std::atomic<int> okRunnables{0};
    std::atomic<int> ranOk{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            std::mt19937 random(static_cast<unsigned>(c));
            for (int i = 0; i < kCallsPerClient; ++i) {
                if (random() % 2 == 0) {
                    const uint64_t request[] = {u64json::messageHeader(u64json::kRequestKind, 4),
                                                (uint64_t{1} << 32) | static_cast<uint64_t>(i), 7, 0};
                    engine.deliver(&target, 7, request, nullptr);
                    ++requestsSent;
                } else {
                    ModelRunnable runnable;
                    runnable.model = &host.model();
                    const nubix::VEPUReturn_t status = engine.vepuExecPortRunRunnable(runnable);
                    if (status == nubix::VEPU_STATUS_OK) {
                        ++okRunnables;
                        ranOk += runnable.runs.load();
                    } else {
                        EXPECT_EQ(status, nubix::VEPU_STATUS_TargetBusy);
                        EXPECT_EQ(runnable.runs, 0);
                    }
                }
                ++callsDone;
            }
        });
    }
    std::thread controller([&] {
        std::mt19937 random(99);
        waitFor([&] { return startedFlag.load(); });
        // Changes the host's state at random until half of the calls are made, then ends the run under the rest.
        while (callsDone < kClients * kCallsPerClient / 2) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            switch (random() % 4) {
            case 0:
                host.run();
                break;
            case 1:
                host.stop();
                break;
            case 2:
                engine.vepuExecPortReset(0);
                break;
            default:
                std::this_thread::yield();
            }
        }
        host.shutdown();
    });
    for (auto& client : clients) {
        client.join();
    }
    controller.join();
    if (elaborator.joinable()) {
        elaborator.join();
    }
    host.joinSimulationThread();

    // Every request was handled or answered exactly once; every runnable that gave 0 ran.
    EXPECT_EQ(target.handled + replies.answered, requestsSent);
    EXPECT_EQ(ranOk, okRunnables);
    EXPECT_EQ(host.model().overlaps(), 0);
    EXPECT_FALSE(host.callbackRemovedWhileWaking());
    EXPECT_TRUE(engine.isEndStarted());
}

TEST(EngineThreads, WorkFromManyThreadsWhileTheHostRunsPausesResetsAndEnds) {
    hammer(false);
}

TEST(EngineThreads, TheSameWithConnectOnASecondThread) {
    hammer(true);
}

// Wall-clock limits of 0.3 and 1.5 seconds and a CPU limit of 0.3 seconds end a busy run soon after their time, with
// their message and one error. A second thread keeps the process busy, since the host's slices mostly sleep.
TEST(EngineLimits, LimitsEndABusyRunSoonAfterTheirTimeWithTheirMessageAndOneError) {
    struct Case {
        double wall;
        double cpu;
        const char* message;
    };
    for (const Case& c :
         {Case{0.3, -1.0, "Run time has been exceeded."}, Case{1.5, -1.0, "Run time has been exceeded."},
          Case{-1.0, 0.3, "CPU time has been exceeded."}}) {
        SCOPED_TRACE(c.message + std::to_string(c.wall + c.cpu));
        TestHost host;
        host.reports().set_verbosity_level(200);
        SimulationEngine engine("sim", &host);
        engine.setTimeLimit(c.wall);
        engine.setCpuLimit(c.cpu);
        std::atomic<bool> busy{true};
        std::thread burner([&] {
            volatile uint64_t sink = 0;
            while (busy.load(std::memory_order_relaxed)) {
                sink = sink + 1;
            }
        });
        std::promise<void> started;
        host.startSimulationThread(
            [&] {
                engine.connect(nullptr);
                engine.init();
                engine.reset(nullptr);
                started.set_value();
            },
            [&] { engine.end(); });
        started.get_future().wait();
        const auto start = std::chrono::steady_clock::now();
        host.run();
        // The limit's stop asks the host to end, which runs end on the simulation thread.
        ASSERT_TRUE(waitFor([&] { return engine.isEndStarted(); }, 10000));
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        host.joinSimulationThread();
        busy = false;
        burner.join();
        const double limit = c.wall >= 0 ? c.wall : c.cpu;
        EXPECT_GE(took, c.wall >= 0 ? limit - 0.05 : limit / 2);  // two busy threads use CPU time twice as fast
        EXPECT_LT(took, limit + 1.5);
        EXPECT_EQ(engine.getErrorCount(), 1u);
        EXPECT_EQ(host.reports().count("info", c.message), 1u);
    }
}

TEST_F(EngineTest, MessagesAreReportedCountedAndPublishedBySeverity) {
    make();
    struct ErrorSink : nubix::VEPUErrorCallback {
        std::vector<std::string> lines;
        nubix::RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
        void Error(uint32_t severity, uint32_t code, uint32_t parameter, const char* line) override {
            EXPECT_EQ(severity, 2u);
            EXPECT_EQ(code, 12u);
            EXPECT_EQ(parameter, 0u);
            lines.emplace_back(line);
        }
    } sink;
    engine->debugLayer().addErrorCallbackObject(&sink);
    struct Case {
        int32_t kind;
        const char* report;
        const char* severity;
        uint64_t errorsAfter;
    };
    const Case cases[] = {
        {0, "warning", "WARNING", 0},    {-1, "error", "ERROR", 1}, {1, "info", "INFO", 1},
        {7, "info", "INFO", 1},          {2, "trace", "DEBUG", 1},  {-2, "fatal", "FATAL ERROR", 2},
        {-2, "fatal", "FATAL ERROR", 3},
    };
    for (const Case& c : cases) {
        engine->message("disk full", c.kind);
        EXPECT_EQ(host.reports().reports().back().kind, c.report) << c.kind;
        EXPECT_EQ(events.logs().back(), std::make_pair(std::string("disk full"), std::string(c.severity)));
        EXPECT_EQ(engine->getErrorCount(), c.errorsAfter) << c.kind;
    }
    EXPECT_EQ(sink.lines,
              (std::vector<std::string>{"ERROR: disk full", "FATAL ERROR: disk full", "FATAL ERROR: disk full"}));
    EXPECT_EQ(host.shutdownCalls(), 1);

    // A control-port message of a single subsystem is reported at level 0.
    engine->setSingleSubsystem(true);
    engine->setControlPortMessage(true);
    for (int32_t kind : {1, 2}) {
        engine->message("quiet", kind);
        EXPECT_EQ(host.reports().reports().back().kind, "trace");
        EXPECT_EQ(host.reports().reports().back().level, 0);
    }
}

TEST_F(EngineTest, SimulationCallbacksHearShutdownMessagesAndKills) {
    make();
    struct Listener : nubix::VEPUSimulationCallback {
        std::vector<std::string> heard;
        nubix::RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
        void simMessage(const char* text) override { heard.push_back(std::string("message:") + text); }
        void simShutdown() override { heard.emplace_back("shutdown"); }
        void simKilled() override { heard.emplace_back("killed"); }
    } listener;
    engine->debugLayer().simulationCallbacks().add(&listener, {true, true, true});
    engine->simExecPortSimShutdown();
    engine->simExecPort().simMessage("hello");
    EXPECT_FALSE(engine->isStopRequested());  // a debugger takes the shutdown over
    EXPECT_TRUE(engine->getShutdownOnRelease());
    engine->simExecPortSimKilled();
    engine->simExecPortSimKilled();
    EXPECT_EQ(listener.heard, (std::vector<std::string>{"shutdown", "message:hello", "killed"}));
    EXPECT_TRUE(engine->isStopRequested());

    testing::internal::CaptureStdout();
    engine->simExecPortSimMessage("to the console");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nto the console\n");
}

TEST(EngineProcess, TheEngineIsNeededBeforeAnyUse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(SimulationEngine::getSimulationEngine(), testing::ExitedWithCode(1),
                "Fatal: simulation not properly initialized: did you forget to call dov_initialize\\(\\)\\?");
}

}  // namespace

namespace {

// A core that notes how it was asked to step and answers with status.
struct SteppingCore : nubix::UnsupportedVEPU {
    nubix::VEPUReturn_t status = nubix::VEPU_STATUS_OK;
    std::vector<std::string> calls;
    nubix::RQInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return std::strcmp(name, nubix::VEPU::kInterfaceName) == 0 ? this : nullptr;
    }
    nubix::VEPUReturn_t VEPUExecSingleStep(uint32_t count, bool cycles, bool over) override {
        calls.push_back("step " + std::to_string(count) + " " + std::to_string(cycles) + std::to_string(over));
        return status;
    }
    nubix::VEPUReturn_t VEPUXfaceBypass(uint32_t length, const char* command, uint32_t responseLength,
                                        char* response) override {
        calls.push_back("bypass " + std::string(command, length) + " " + std::to_string(responseLength) +
                        (response == nullptr ? " null" : ""));
        return status;
    }
};

TEST(CycleLimit, TheFirstCoreStepsTheLimitAndARefusalEndsTheRun) {
    struct Case {
        uint64_t limit;
        nubix::VEPUReturn_t status;
        const char* call;
        const char* message;
    };
    const Case cases[] = {
        {1000, nubix::VEPU_STATUS_OK, "step 1000 10", ""},
        {4294967296ull, nubix::VEPU_STATUS_OK, "bypass Korrin-Step64:4294967296 0 null", ""},
        {1000, nubix::VEPU_STATUS_CmdNotSupported, "step 1000 10",
         "Fatal Error: VEPUExecSingleStep(..) returned error."},
        {4294967296ull, nubix::VEPU_STATUS_UnknownCommand, "bypass Korrin-Step64:4294967296 0 null",
         "Model does not support cyclelimit >= 2^32.\nFatal Error: VEPUXfaceBypass(..) returned error."},
    };
    for (const Case& c : cases) {
        TestHost host;
        SteppingCore core;
        core.status = c.status;
        enginetest::ProcessorSubsystem sys(&core);
        SimulationEngine engine("sim", &host);
        engine.setCycleLimit(c.limit);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        engine.registerSubsystem(&sys);
        engine.connect(&sys);
        engine.init();
        engine.reset(&sys);
        const std::string errors = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(core.calls, std::vector<std::string>{c.call});
        const bool refused = c.status != nubix::VEPU_STATUS_OK;
        EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
        EXPECT_EQ(engine.getErrorCount(), refused ? 1u : 0u);
        EXPECT_EQ(engine.isStopRequested(), refused);
        engine.end();
    }
}

}  // namespace

namespace {

TEST(ConsoleBreak, ASecondBreakOnlyReadsWhenEndHasNotBegun) {
    TestHost host;
    SimulationEngine engine("sim", &host);
    enginetest::TestSubsystem sys("sys");
    testing::internal::CaptureStdout();
    engine.registerSubsystem(&sys);
    testing::internal::GetCapturedStdout();
    engine.connect(&sys);
    engine.consoleBreakEnd();
    EXPECT_TRUE(engine.isEndStarted());
    // Nothing was disconnected or terminated: the model may still be running on the simulation thread.
    EXPECT_EQ(sys.steps().back(), "populateVepuMap");
    EXPECT_EQ(engine.vepuExecPortReset(0), nubix::VEPU_STATUS_TargetBusy);
}

TEST(ConsoleBreak, ABreakAfterEndReturnsAtOnce) {
    TestHost host;
    SimulationEngine engine("sim", &host);
    engine.end();
    const auto start = std::chrono::steady_clock::now();
    engine.consoleBreakEnd();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

}  // namespace

namespace {

// The process's engine, in a child: made once, torn down by the last subsystem, and left to the exit handler with
// its limit thread still waiting.
TEST(EngineProcess, TheLastSubsystemTearsTheRunDownAndTheProcessExitsPromptly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static TestHost host;
            SimulationEngine& engine = SimulationEngine::create("proc", &host);
            if (&SimulationEngine::create("other", &host) != &engine ||
                &SimulationEngine::getSimulationEngine() != &engine) {
                std::exit(2);
            }
            engine.setTimeLimit(3600);
            engine.debugLayer().incrementSelectionCount();
            auto* sys = new TestSubsystem("sys");
            engine.registerSubsystem(sys);
            engine.connect(sys);
            engine.init();
            engine.reset(sys);
            engine.unregisterSubsystem(sys);
            SimulationEngine::destroyIfUnused();
            SimulationEngine::destroy();
            const auto steps = sys->steps();
            if (!engine.isEndStarted() || steps.back() != "terminate" ||
                std::count(steps.begin(), steps.end(), "terminate") != 1) {
                std::exit(3);
            }
            // A second run is not supported, but the engine still answers.
            engine.setTimeLimit(3600);
            engine.initCpuTimeLimits();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

// Once the exit handler has run, the host's objects may be gone: the engine reads the simulation as stopped and the
// time as its last value, and whatever still calls in (a late module's end, a debugger) reaches nothing of the host.
TEST(EngineProcess, AfterTheExitHandlerNothingReachesTheHost) {
    struct CountingHost : TestHost {
        std::atomic<uint64_t> now{1234};
        std::atomic<int> calls{0};
        uint64_t getCurrentTicks(hx::v1_scheduler::Tag<uint64_t>*) override {
            ++calls;
            return now.load();
        }
        bool is_running() override {
            ++calls;
            return TestHost::is_running();
        }
        void run() override {
            ++calls;
            TestHost::run();
        }
        void stop() override { ++calls; }
        void shutdown() override {
            ++calls;
            TestHost::shutdown();
        }
        void notify_pending_work() override { ++calls; }
        void remove_callback(dov::dov_simcallback_if*) override { ++calls; }
        void addSchedulerCallback(hx::v1_scheduler::SchedulerCallback*) override { ++calls; }
        void removeSchedulerCallback(hx::v1_scheduler::SchedulerCallback*) override { ++calls; }
    } host;
    SimulationEngine engine("sim", &host);
    TestSubsystem sys("sys");
    testing::internal::CaptureStdout();
    engine.registerSubsystem(&sys);
    testing::internal::GetCapturedStdout();
    engine.connect(&sys);
    engine.init();
    engine.reset(&sys);
    EXPECT_EQ(engine.currentTicks(), 1234u);

    engine.destructSimulationEngine(true);
    host.now = 99;
    host.calls = 0;
    EXPECT_EQ(engine.currentTicks(), 1234u);
    EXPECT_FALSE(engine.simControl().is_running());
    EXPECT_EQ(engine.vepuExecPortGetExecMode(), 0u);
    EXPECT_EQ(engine.vepuExecPortReset(0), nubix::VEPU_STATUS_TargetBusy);
    engine.requestStop();
    engine.end();
    EXPECT_EQ(host.calls.load(), 0);
    EXPECT_EQ(sys.steps().back(), "terminate");
}

}  // namespace

namespace {

// A core that keeps the callback objects it is given, with their enable flags.
struct CallbackCore : nubix::UnsupportedVEPU {
    std::vector<nubix::VEPUCallbackObj*> callbacks;
    std::vector<uint8_t> flags;
    nubix::RQInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return std::strcmp(name, nubix::VEPU::kInterfaceName) == 0 ? this : nullptr;
    }
    nubix::VEPUReturn_t VEPUXfaceAddCallback(nubix::VEPUCallbackObj* callback, const uint8_t* enable) override {
        callbacks.push_back(callback);
        flags.assign(enable, enable + nubix::VEPU_CALLBACK_ENABLE_COUNT);
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPUXfaceRemoveCallback(nubix::VEPUCallbackObj* callback) override {
        callbacks.erase(std::remove(callbacks.begin(), callbacks.end(), callback), callbacks.end());
        return nubix::VEPU_STATUS_OK;
    }
};

TEST(DebugSetUp, EachTargetGetsATextCallbackForTheRunAndLosesItAtTheEnd) {
    TestHost host;
    CallbackCore core;
    enginetest::ProcessorSubsystem sys(&core);
    SimulationEngine engine("sim", &host);
    testing::internal::CaptureStdout();
    engine.registerSubsystem(&sys);
    testing::internal::GetCapturedStdout();
    engine.connect(&sys);
    engine.init();
    ASSERT_EQ(core.callbacks.size(), 1u);
    std::vector<uint8_t> expected(nubix::VEPU_CALLBACK_ENABLE_COUNT, 0);
    expected[nubix::VEPU_CB_String] = 1;
    EXPECT_EQ(core.flags, expected);
    engine.reset(&sys);
    engine.end();
    EXPECT_TRUE(core.callbacks.empty());
}

TEST(DebugSetUp, AnInstanceWithoutADebugInterfaceIsReported) {
    TestHost host;
    enginetest::ProcessorSubsystem sys(nullptr);
    SimulationEngine engine("sim", &host);
    testing::internal::CaptureStdout();
    engine.registerSubsystem(&sys);
    testing::internal::GetCapturedStdout();
    engine.connect(&sys);
    engine.init();
    EXPECT_EQ(host.reports().count("error", "'sys.cpu'"), 1u);
    engine.end();
}

}  // namespace
