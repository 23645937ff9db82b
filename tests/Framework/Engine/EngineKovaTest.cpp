#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

#include "Framework/Engine/EngineKova.h"
#include "Framework/Engine/SimulationEngine.h"
#include "Framework/dov/DebugLayer.h"
#include "TestHost.h"
#include "host/HostCommand.h"
#include "interfaces/nubix/UnsupportedVEPU.h"
#include "interfaces/nubix/VEPU.h"
#include "kova/codec/KovaErrorCode.h"
#include "kova/instance/KovaGlobalInstance.h"
#include "kova/instance/KovaInstance.h"
#include "kova/instance/KovaInstanceBuilder.h"
#include "kova/instance/KovaTestClient.h"
#include "kova/instance/event/EventStream.h"
#include "kova/instance/event/KovaInstanceEvent.h"
#include "os/Environment.h"
#include "support/util/Environment.h"

namespace {

using dov::EngineKova;
using dov::SimulationEngine;
using enginetest::TestHost;
using enginetest::TestSubsystem;
namespace kv = kova::r0main;

kv::KovaValue member(const kv::KovaValue& object, const char* name) {
    kv::KovaU64JsonReader reader(object);
    kv::KovaU64JsonObjectReader members = reader.openObject();
    return members.findMember(std::string_view(name)) ? members.reader().readValue() : kv::KovaValue();
}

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
    kv::test::Answer threads;
    kv::test::Answer shutdown;
    std::thread client([&] {
        kv::KovaInstance caller(&engine.kova()->global(), "client.test", kv::KovaInstance::kThrowOnFailure);
        time = kv::test::call(caller, 1, "simulationTime_get");
        threads = kv::test::call(caller, 1, "resource_read", [](auto& p) {
            p.member("rscIds").putU64Array(std::vector<uint64_t>{0, 1});
        });
        shutdown = kv::test::call(caller, 1, "simulation_requestShutdown");
    });
    client.join();
    host.joinSimulationThread();

    EXPECT_EQ(time.code, 0) << time.message;
    EXPECT_NE(std::find(time.words.begin(), time.words.end(), uint64_t{1000000000}), time.words.end());
    // Both registers are read on the simulation thread, the one that ran connect.
    ASSERT_EQ(threads.code, 0) << threads.message;
    const std::string simulationThread = std::to_string(engine.simulationThreadId());
    const kv::KovaValue strings = member(threads.result, "strings");
    kv::KovaU64JsonReader reader(strings);
    kv::KovaU64JsonArrayReader texts = reader.openArray();
    ASSERT_EQ(texts.count(), 2u);
    EXPECT_EQ(texts.reader().readString(), simulationThread);
    EXPECT_EQ(texts.reader().readString(), simulationThread);
    EXPECT_EQ(shutdown.code, 0) << shutdown.message;
    EXPECT_TRUE(engine.isStopRequested());
    EXPECT_TRUE(engine.isEndStarted());
}

}  // namespace

namespace {

// A Python client on a real socket reads the time base and the two thread registers and shuts the run down.
TEST(EngineKova, APythonClientOnASocketDrivesTheRun) {
    TestHost host;
    SimulationEngine engine("sim", &host);
    TestSubsystem sys("sys");
    testing::internal::CaptureStdout();
    engine.registerSubsystem(&sys);
    testing::internal::GetCapturedStdout();
    engine.debugLayer().incrementSelectionCount();
    const uint16_t port = engine.startKovaServer("");
    ASSERT_NE(port, 0);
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
    const dovtest::HostCommandRun client = dovtest::runHostCommand(
        "python3 " + dovtest::shellWord(DOV_ENGINE_TEST_DIR "/engine_client.py") + " " + std::to_string(port));
    host.joinSimulationThread();
    EXPECT_EQ(client.status, 0) << client.output;
    EXPECT_TRUE(engine.isEndStarted()) << client.output;
}

}  // namespace

namespace {

// The server's start, restart and stop as a user sees them: the port printed (also read back from a server that
// already runs), kept after the stop, and the debug flag following whether init has run.
TEST(EngineKovaServer, StartPrintsThePortKeepsItAfterStopAndSetsDebugBeforeInit) {
    TestHost host;
    SimulationEngine engine("sim", &host);
    struct Case {
        const char* print;
        bool printed;
    };
    for (const Case& c : {Case{"0x10", true}, Case{"0", false}, Case{"yes", false}}) {
        SCOPED_TRACE(c.print);
        hx::setEnVar("KOVA_PRINT_PORT_NUMBER", c.print);
        testing::internal::CaptureStdout();
        const uint16_t port = engine.startKovaServer("");
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_NE(port, 0);
        EXPECT_EQ(out, c.printed ? "Kova server started listening to port " + std::to_string(port) + "\n" : "");
        EXPECT_TRUE(engine.isDebugEnabled());

        // A second start finds the server running: with printing on, the port is read back from it.
        testing::internal::CaptureStdout();
        engine.startKovaServer("");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), out);
        EXPECT_EQ(engine.getKovaServerPort(), port);

        engine.stopKovaServer();
        EXPECT_EQ(engine.getKovaServerPort(), port);
        engine.stopKovaServer();  // none runs: silent
    }
    EXPECT_EQ(host.reports().count("error", ""), 0u);
    EXPECT_EQ(engine.getErrorCount(), 0u) << "a server that already runs is no failure of the run";
    hx::setEnVar("KOVA_PRINT_PORT_NUMBER", "0");

    testing::internal::CaptureStdout();
    engine.connect(nullptr);
    engine.init();
    testing::internal::GetCapturedStdout();
    engine.startKovaServer("");
    EXPECT_FALSE(engine.isDebugEnabled());
    engine.end();
    engine.destructSimulationEngine(false);
    // The teardown stopped the server itself: a new one can start.
    EXPECT_NE(engine.startKovaServer(""), 0);
    engine.stopKovaServer();
}

TEST(EngineKovaServer, DebugSwitchesCountOnlyBeforeInit) {
    TestHost host;
    host.reports().set_verbosity_level(500);
    SimulationEngine engine("sim", &host);
    // The fork phases found their handlers.
    EXPECT_EQ(host.reports().count("trace", "Failed to initialize fork mechanism"), 0u);
    EXPECT_GT(host.reports().count("trace", "SimulationEngine('sim'"), 0u);
    host.reports().set_verbosity_level(0);
    os::unsetEnvironment("CV_ALLOW_DEBUG_PLUGIN");
    engine.enableDebug(false, false, false);
    EXPECT_FALSE(engine.isDebugEnabled());
    EXPECT_FALSE(engine.isRunSimulation());
    engine.enableDebug(true, false, false);
    EXPECT_TRUE(engine.isDebugEnabled());
    EXPECT_TRUE(engine.isVepuServerRequested());

    engine.enableKovaLog(0);
    EXPECT_EQ(hx::getEnVar("KOVA_TCP_SERVER_VERBOSE"), "0");
    engine.enableKovaLog(3);
    EXPECT_EQ(hx::getEnVar("KOVA_TCP_SERVER_VERBOSE"), "2");
    EXPECT_EQ(hx::getEnVar("KOVA_TCP_CLIENT_VERBOSE"), "2");
    EXPECT_EQ(engine.kova()->global().logLevel(), 3u);
    engine.enableKovaLog(0x10000);  // the flag sets the level exactly: logging off again
    EXPECT_EQ(engine.kova()->global().logLevel(), 0u);

    engine.enableLogging(true);
    engine.enableLogging(false);
    EXPECT_TRUE(engine.isVepuLogging());
    os::unsetEnvironment("HX_ENABLE_VEPU_LOG");
    engine.enableLogging(false);
    EXPECT_FALSE(engine.isVepuLogging());

    testing::internal::CaptureStdout();
    engine.connect(nullptr);
    engine.init();
    testing::internal::GetCapturedStdout();
    engine.enableDebug(true, true, false);
    EXPECT_FALSE(engine.isDebugEnabled());
    EXPECT_FALSE(engine.isVepuServerRequested());
    EXPECT_TRUE(engine.isRunSimulation());
    engine.end();
}

}  // namespace

namespace {

// Each target gets a Kova instance of its own from the end of elaboration to the end of the run.
TEST(EngineKovaAdapters, TargetsAreKovaInstancesDuringTheRun) {
    struct Cpu : nubix::UnsupportedVEPU {
        nubix::RQInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
            return std::strcmp(name, nubix::VEPU::kInterfaceName) == 0 ? this : nullptr;
        }
    } cpu;
    TestHost host;
    SimulationEngine engine("sim", &host);
    enginetest::ProcessorSubsystem sys(&cpu);
    testing::internal::CaptureStdout();
    engine.registerSubsystem(&sys);
    engine.connect(&sys);
    engine.init();
    testing::internal::GetCapturedStdout();
    const auto components = [&] { return engine.kova()->global().listInstances("component").size(); };
    EXPECT_EQ(engine.kova()->global().listInstances("component.sys.cpu").size(), 1u);
    engine.reset(&sys);
    engine.end();
    EXPECT_EQ(components(), 0u);
    engine.unregisterSubsystem(&sys);
}

// An in-process component with one event source, as a model's Kova face offers it.
class TickSource {
public:
    explicit TickSource(kv::KovaGlobalInstance& global)
        : instance(&global, "component.ticks", kv::KovaInstance::kThrowOnFailure) {
        kv::EventSourceEntry& entry = instance.getBuilder().createInstanceEvent().addEventSource("TICK");
        entry.info.addField("VALUE", "uint", 8, "value");
        entry.createStream = [this](std::unique_ptr<kv::EventStream>& stream, const kv::EventSourceInfo&,
                                    const std::vector<std::string>&) {
            stream = std::make_unique<kv::KovaEventStream>(&set);
            return 0;
        };
    }
    void emit(uint64_t value) {
        set.beginEvent(0, value);
        set.addU64Field("VALUE", value);
        set.endEvent();
    }

    kv::KovaEventStreamSet set;  // outlives the instance's streams
    kv::KovaInstance instance;
};

TEST(EngineKova, TheEndOfTheRunDestroysTheStreamsOfInProcessInstances) {
    TestHost host;
    SimulationEngine engine("sim", &host);
    TestSubsystem sys("sys");
    testing::internal::CaptureStdout();
    engine.registerSubsystem(&sys);
    testing::internal::GetCapturedStdout();
    TickSource ticks(engine.kova()->global());
    kv::test::EventClient client(&engine.kova()->global(), "client.ticks");
    client.subscribe(ticks.instance.getInstanceId(), "TICK");
    uint64_t phases = 0;
    kv::test::EventClient phaseClient(&engine.kova()->global(), "client.phases");
    phaseClient.onEvent = [&](const kv::test::Event&) { ++phases; };
    phaseClient.subscribe(1, "KOVA_SIM_PHASE_TERMINATE_LEAVE");

    engine.connect(&sys);
    engine.init();
    engine.reset(&sys);
    ticks.emit(1);
    engine.end();
    ticks.emit(2);
    EXPECT_EQ(client.eventTexts("VALUE"), std::vector<std::string>{"1"});
    // The engine's own instance keeps its streams for the phases that follow.
    EXPECT_EQ(phases, 1u);
    engine.unregisterSubsystem(&sys);
}

}  // namespace
