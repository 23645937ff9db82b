/*
 * Connects to a simulation through the debug layer's own broker and through the wrapper that
 * CreateVEPUBroker puts in front of it. The engine's registry decides which of the two a client
 * meets: the wrapper takes over the entries while it exists, and its Release puts the layer's
 * back. Selections made through either broker are counted in the layer, and releasing them can ask
 * the engine to stop. The test engine records stop requests, parameters and reports for the
 * checks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "Framework/dov/DebugLayer.h"
#include "Framework/dov/VEPUBrokerImpl.h"
#include "Framework/dov/VEPUFactory.h"
#include "Framework/dov/VEPUSimulationImpl.h"
#include "TestEngine.h"
#include "interfaces/nubix/VEPUBroker.h"
#include "interfaces/nubix/VEPUErrorCallback.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPUSimulation.h"
#include "interfaces/nubix/VEPUSimulationCallback.h"
#include "interfaces/nubix/VEPUSimulationFactory.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "interfaces/nubix/VEPUTextField.h"

namespace dov::test {
namespace {

// Does nothing when called; the tests only need a distinct object to register.
class SimulationCallback : public nubix::VEPUSimulationCallback {
public:
    RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void simMessage(const char*) override {}
    void simShutdown() override {}
    void simKilled() override {}
};

// Joins the arguments with slashes so that one string comparison covers them all: severity 1, code
// 11, id 1 becomes "1/11/1/parameter error".
class ErrorCallback : public nubix::VEPUErrorCallback {
public:
    RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void Error(uint32_t severity, uint32_t code, uint32_t id, const char* message) override {
        errors.push_back(std::to_string(severity) + "/" + std::to_string(code) + "/" + std::to_string(id) + "/" +
                         message);
    }
    std::vector<std::string> errors;
};

// An engine whose "vepuSimulation" component answers with the layer's broker and simulation, as the engine's does.
class BrokerTest : public ::testing::Test {
protected:
    BrokerTest() {
        engine.simulationRegistry().RegisterInterface(nubix::VEPUBroker::kInterfaceName, 0, &layer.broker());
        engine.simulationRegistry().RegisterInterface(nubix::VEPUSimulation::kInterfaceName, 0, &layer.simulation());
        nubix::VEPUParameterInfo_t speed;
        // The engine's ids 40 and 41 differ from the positions 0 and 1, so a test can tell whose
        // numbering it sees.
        speed.id = 40;
        nubix::copyToField(speed.name, "sys.speed");
        nubix::VEPUParameterInfo_t mode;
        mode.id = 41;
        nubix::copyToField(mode.name, "sys.mode");
        engine.m_parameters = {speed, mode};
    }

    // Returns what a client would get on asking the engine for this interface name, or null if
    // nothing is registered.
    nubix::RQInterface* answered(const char* name) {
        return engine.simulationRegistry().ObtainInterface(name, 0, nullptr);
    }

    // Must come before the layer, which is constructed from it and has to be destroyed first.
    TestEngine engine;
    DebugLayer layer{engine};
};

TEST_F(BrokerTest, EngineBrokerOffersOneSimulation) {
    // There is room for five, so a count of 1 comes from the broker and not from the size asked
    // for.
    nubix::VEPUSimulationInfo_t infos[5];
    uint32_t actual = 0;
    ASSERT_EQ(layer.broker().GetSimulationInfos(0, 5, infos, &actual), nubix::VEPU_STATUS_OK);
    ASSERT_EQ(actual, 1u);
    EXPECT_EQ(infos[0].id, 0u);
    EXPECT_EQ(std::string(infos[0].name), "TestSimulation");
    EXPECT_EQ(std::string(infos[0].description), "TestSimulation");
    // Starting past the last simulation is no error and gives a count of 0, whereas asking for
    // zero entries is refused.
    EXPECT_EQ(layer.broker().GetSimulationInfos(1, 5, infos, &actual), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(actual, 0u);
    EXPECT_EQ(layer.broker().GetSimulationInfos(0, 0, infos, &actual), nubix::VEPU_STATUS_IllegalArgument);
    nubix::VEPUSimulationFactory* factory = nullptr;
    EXPECT_EQ(layer.broker().GetSimulationFactories(0, 1, &factory, &actual), nubix::VEPU_STATUS_CmdNotSupported);

    // An unknown simulation id gives null and is not counted as a selection.
    EXPECT_EQ(layer.broker().SelectSimulation(1, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(layer.selectionCount(), 0u);
    SimulationCallback callback;
    // One flag per callback function, and only the value 1 switches it on: {1, 0, 2} becomes
    // {true, false, false}.
    const uint8_t flags[3] = {1, 0, 2};
    EXPECT_EQ(layer.broker().SelectSimulation(0, nullptr, &callback, flags), &layer.simulation());
    EXPECT_EQ(layer.selectionCount(), 1u);
    int seen = 0;
    layer.simulationCallbacks().forEach([&](nubix::VEPUSimulationCallback*, const SimulationCallbackFlags& enabled) {
        EXPECT_EQ(enabled, (SimulationCallbackFlags{true, false, false}));
        ++seen;
    });
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(layer.simulation().ObtainInterface(nubix::VEPUBroker::kInterfaceName, 0, nullptr), &layer.broker());
}

TEST_F(BrokerTest, LastReleaseEndsASimulationThatIsToEndOnRelease) {
    // Two selections need two releases. The first leaves one and stops nothing; the second is the
    // last and, with shutdown on release set, asks for the first stop.
    layer.broker().SelectSimulation(0, nullptr, nullptr, nullptr);
    layer.broker().SelectSimulation(0, nullptr, nullptr, nullptr);
    layer.simulation().Release(false);
    EXPECT_EQ(engine.m_stopRequests.load(), 0);
    layer.setShutdownOnRelease(true);
    layer.simulation().Release(false);
    EXPECT_EQ(engine.m_stopRequests.load(), 1);
    layer.setShutdownOnRelease(false);
    // An explicit true asks for a stop even with the setting off and no selection left, and the
    // count stays at 0 instead of wrapping.
    layer.simulation().Release(true);
    EXPECT_EQ(engine.m_stopRequests.load(), 2);
    EXPECT_EQ(layer.selectionCount(), 0u);
}

TEST_F(BrokerTest, WrapperStandsInForTheEngineFacesAndGivesThemBack) {
    // Atomic because the resume function may run on either of the selecting threads below.
    std::atomic<int> resumes{0};
    int joins = 0;
    nubix::VEPUBroker* broker = CreateVEPUBroker(
        "Platform", [&] { ++resumes; }, [&] { ++joins; });
    ASSERT_NE(broker, nullptr);
    EXPECT_EQ(answered("nubix.VEPUBroker2"), broker);
    // Both routes must lead to the wrapper, or a client that starts from the simulation would get
    // past it.
    EXPECT_EQ(layer.simulation().ObtainInterface("nubix.VEPUBroker2", 0, nullptr), broker);

    nubix::VEPUSimulationFactory* factory = nullptr;
    uint32_t actual = 0;
    // Unlike the layer's broker, the wrapper does offer a factory.
    ASSERT_EQ(broker->GetSimulationFactories(0, 1, &factory, &actual), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(answered("nubix.VEPUSimulationFactory2"), factory);
    EXPECT_EQ(std::string(factory->GetName()), "Platform");
    nubix::VEPUParameterInfo_t params[4];
    ASSERT_EQ(factory->GetParameterInfos(0, 4, params, &actual), nubix::VEPU_STATUS_OK);
    ASSERT_EQ(actual, 2u);
    // The factory numbers parameters by position, so the engine's id 41 appears as 1.
    EXPECT_EQ(params[1].id, 1u);
    EXPECT_EQ(factory->GetParameterInfos(0, 4, params, nullptr), nubix::VEPU_STATUS_IllegalArgument);

    // Two debugger threads select at once: one simulation, one resume.
    nubix::VEPUSimulation* selected[2] = {};
    // Each thread writes its own element, and both are joined before the results are read, so the
    // array needs no lock.
    std::thread first([&] { selected[0] = broker->SelectSimulation(0, nullptr, nullptr, nullptr); });
    std::thread second([&] { selected[1] = broker->SelectSimulation(0, nullptr, nullptr, nullptr); });
    first.join();
    second.join();
    ASSERT_NE(selected[0], nullptr);
    EXPECT_EQ(selected[0], selected[1]);
    EXPECT_EQ(resumes.load(), 1);
    EXPECT_EQ(answered("nubix.VEPUSimulation2"), selected[0]);
    // The simulation is started once, but both selections count.
    EXPECT_EQ(layer.selectionCount(), 2u);

    // Ends everything in one call: it drops both selections, asks the engine to stop, runs the
    // join function once and restores the registry.
    broker->Release();
    EXPECT_EQ(joins, 1);
    EXPECT_EQ(engine.m_stopRequests.load(), 1);
    EXPECT_EQ(layer.selectionCount(), 0u);
    EXPECT_EQ(answered("nubix.VEPUBroker2"), &layer.broker());
    EXPECT_EQ(answered("nubix.VEPUSimulation2"), &layer.simulation());
    // The layer registered no factory, so there is nothing to put back and the name is unanswered
    // again.
    EXPECT_EQ(answered("nubix.VEPUSimulationFactory2"), nullptr);
}

TEST_F(BrokerTest, InstantiateSetsParametersAndSurvivesAThrowingResume) {
    // The resume function throws, which must surface as an error report and a null simulation, not
    // as an exception in the debugger's call.
    nubix::VEPUBroker* broker = CreateVEPUBroker(
        "Platform", [] { throw std::runtime_error("no resume"); }, nullptr);
    nubix::VEPUSimulationFactory* factory = nullptr;
    uint32_t actual = 0;
    broker->GetSimulationFactories(0, 1, &factory, &actual);
    // The engine will refuse this parameter, which has id 1 in the factory's numbering.
    engine.m_refusedParameters.insert("sys.mode");
    nubix::VEPUParameterValue_t values[4];
    values[0] = nubix::VEPUParameterValue_t(0, nubix::VEPU_PARAM_INT, 9, nullptr);
    values[1] = nubix::VEPUParameterValue_t(1, nubix::VEPU_PARAM_STRING, 0, "fast");
    values[2] = nubix::VEPUParameterValue_t(9, nubix::VEPU_PARAM_INT, 1, nullptr);  // unknown: skipped
    // The list has no length argument; this id marks its end.
    values[3].parameterID = nubix::VEPU_PARAMETER_LIST_END;
    ErrorCallback errors;
    // The integer 9 for id 0 arrives as "9" for sys.speed, id 1 is refused, id 9 is skipped, and
    // then the resume throws.
    EXPECT_EQ(factory->Instantiate(values, &errors, nullptr, nullptr), nullptr);
    EXPECT_EQ(engine.m_setParameters, (std::vector<std::pair<std::string, std::string>>{{"sys.speed", "9"}}));
    EXPECT_EQ(errors.errors, std::vector<std::string>{"1/11/1/parameter error"});
    // A refused parameter is reported twice: to the caller's error callback and as a warning in
    // the engine's reports.
    EXPECT_EQ(engine.reports().count("warning", "'sys.mode': parameter not set"), 1u);
    EXPECT_EQ(engine.reports().count("error", "no resume"), 1u);
    // A failed start does not take over the simulation entry, and the later selection below fails
    // as well.
    EXPECT_EQ(answered("nubix.VEPUSimulation2"), &layer.simulation());
    EXPECT_EQ(broker->SelectSimulation(0, nullptr, nullptr, nullptr), nullptr);
    broker->Release();
    // The callback object is local to this test, so no pointer to it may remain in the layer after
    // the release.
    EXPECT_TRUE(layer.errorCallbacks().empty());
}

// No engine is created here, so the call ends the process with code 1 instead of returning null.
// The backslashes escape the parentheses and question mark for the regular expression.
TEST(BrokerWithoutEngine, EndsTheProcessWithTheFatalMessage) {
    EXPECT_EXIT(CreateVEPUBroker("x", nullptr, nullptr), ::testing::ExitedWithCode(1),
                "Fatal: simulation not properly initialized: did you forget to call dov_initialize\\(\\)\\?");
}

}  // namespace
}  // namespace dov::test
