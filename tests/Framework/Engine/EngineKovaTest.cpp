#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "Framework/Engine/EngineKova.h"
#include "Framework/Engine/SimulationEngine.h"
#include "Framework/dov/DebugLayer.h"
#include "TestHost.h"
#include "kova/codec/KovaErrorCode.h"
#include "kova/instance/KovaGlobalInstance.h"
#include "kova/instance/KovaInstance.h"
#include "kova/instance/KovaTestClient.h"

namespace {

using dov::EngineKova;
using dov::SimulationEngine;
using enginetest::TestHost;
using enginetest::TestSubsystem;
namespace kv = kova::r0main;

TEST(EngineKova, TicksPerSecondAreRoundedAndSeveritiesExact) {
    EXPECT_EQ(EngineKova::tickHz(1e-9), 1000000000u);
    EXPECT_EQ(EngineKova::tickHz(1e-12), 1000000000000u);
    EXPECT_EQ(EngineKova::tickHz(0.0), 0u);
    int32_t kind = 99;
    EXPECT_TRUE(EngineKova::messageKind("FATAL_ERROR", kind));
    EXPECT_EQ(kind, -2);
    EXPECT_FALSE(EngineKova::messageKind("fatal_error", kind));
    EXPECT_FALSE(EngineKova::messageKind("FATAL ERROR", kind));
}

// A client on its own thread calls the engine's instance while the host runs; the call is served on the
// simulation thread, and a shutdown request ends the run.
TEST(EngineKova, ClientsOnOtherThreadsAreServedOnTheSimulationThread) {
    TestHost host;
    SimulationEngine engine("sim", &host);
    ASSERT_NE(engine.kova(), nullptr);
    EXPECT_EQ(engine.kova()->instance().getInstanceId(), 1u);
    TestSubsystem sys("sys");
    testing::internal::CaptureStdout();
    engine.registerSubsystem(&sys);
    testing::internal::GetCapturedStdout();
    engine.debugLayer().incrementSelectionCount();
    std::promise<void> started;
    host.startSimulationThread(
        [&] {
            engine.connect(&sys);
            engine.init();
            engine.reset(&sys);
            started.set_value();
        },
        [&] { engine.end(); });
    started.get_future().wait();
    host.run();

    kv::test::Answer time;
    kv::test::Answer shutdown;
    std::thread client([&] {
        kv::KovaInstance caller(&engine.kova()->global(), "client.test", kv::KovaInstance::kThrowOnFailure);
        time = kv::test::call(caller, 1, "simulationTime_get");
        shutdown = kv::test::call(caller, 1, "simulation_requestShutdown");
    });
    client.join();
    host.joinSimulationThread();

    EXPECT_EQ(time.code, 0) << time.message;
    EXPECT_NE(std::find(time.words.begin(), time.words.end(), uint64_t{1000000000}), time.words.end());
    EXPECT_EQ(shutdown.code, 0) << shutdown.message;
    EXPECT_TRUE(engine.isStopRequested());
    EXPECT_TRUE(engine.isEndStarted());
}

}  // namespace
