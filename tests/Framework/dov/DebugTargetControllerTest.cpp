#include "Framework/dov/DebugTargetController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "ScopedEnvironment.h"
#include "TestEngine.h"
#include "TestModel.h"
#include "interfaces/host/MessageIds.h"

namespace dov::test {
namespace {

using namespace std::chrono_literals;
using State = DebugTargetController::State;

constexpr const char* kTimeoutWarning = "Simulation suspended before these target(s) could reach debug point: ";

TEST(DebugTargetController, WithoutTargetsStopPausesAtOnceAndRunResumes) {
    TestEngine engine;
    DebugTargetController controller(engine);
    EXPECT_TRUE(controller.stopAllAtDebug(nullptr));
    EXPECT_EQ(engine.host().stops(), 1);
    EXPECT_FALSE(controller.broadcastRunOrStep(nullptr, 0));
    engine.m_hasSubsystems = true;
    EXPECT_TRUE(controller.broadcastRunOrStep(nullptr, 0));
    EXPECT_EQ(engine.host().runs(), 2);
}

TEST(DebugTargetController, StopTimeoutSetting) {
    struct Case {
        std::optional<std::string> text;
        uint32_t ms;
        bool warned;
    };
    const Case cases[] = {
        {std::nullopt, 3000, false}, {"2.5", 2500, false}, {"0.5", 1000, false}, {"-4", 1000, false},
        {"abc", 3000, true},         {"nan", 3000, true},  {"", 3000, true},     {"1e20", 4294967295u, false},
        {"7seconds", 7000, false},
    };
    for (const Case& c : cases) {
        ScopedEnvironment timeout("RB_DOV_STOP_TIMEOUT_SEC", c.text);
        TestEngine engine;
        DebugTargetController controller(engine);
        TestModel model;
        controller.registerControlTarget(&model, "sys.cpu");
        EXPECT_EQ(controller.timeoutMs(), c.ms) << c.text.value_or("(unset)");
        EXPECT_EQ(engine.reports().count("warning", "is not a number") == 1, c.warned) << c.text.value_or("(unset)");
    }
}

TEST(DebugTargetController, RepeatedRegistrationWarnsAndKeepsTheFirstName) {
    ScopedEnvironment timeout("RB_DOV_STOP_TIMEOUT_SEC", "1");
    TestEngine engine;
    DebugTargetController controller(engine);
    TestModel model;
    model.onStop = [] { return true; };
    controller.registerControlTarget(&model, "first");
    controller.registerControlTarget(&model, "second");
    EXPECT_EQ(engine.reports().count("warning", "control target already registered"), 1u);
    EXPECT_FALSE(controller.stopAllAtDebug(nullptr));
    ASSERT_TRUE(engine.host().waitForStops(1, 5s));
    EXPECT_EQ(engine.reports().count("warning", std::string(kTimeoutWarning) + "first;"), 1u);
}

TEST(DebugTargetController, StopsAllRunningTargetsAndTimesOutOnThePendingOne) {
    ScopedEnvironment timeout("RB_DOV_STOP_TIMEOUT_SEC", "1");
    TestEngine engine;
    DebugTargetController controller(engine);
    TestModel quick;
    TestModel slow;
    slow.onStop = [] { return true; };
    controller.registerControlTarget(&quick, "quick");
    controller.registerControlTarget(&slow, "slow");

    // A step and a run just before the stop must not leave a second timer behind.
    controller.broadcastRunOrStep(&quick, 1);
    EXPECT_EQ(quick.steps.load(), 1);
    EXPECT_EQ(slow.runs.load(), 1);
    controller.broadcastRunOrStep(nullptr, 0);
    EXPECT_FALSE(controller.stopAllAtDebug(nullptr));
    EXPECT_EQ(controller.stateOf(&quick), State::HaltedAtDebug);
    EXPECT_EQ(controller.stateOf(&slow), State::Running);
    EXPECT_EQ(engine.host().stops(), 0);

    ASSERT_TRUE(engine.host().waitForStops(1, 5s));
    EXPECT_FALSE(engine.host().waitForStops(2, 1500ms));
    EXPECT_EQ(engine.reports().count("warning", kTimeoutWarning), 1u);
    EXPECT_EQ(engine.reports().count("warning", std::string(kTimeoutWarning) + "slow;"), 1u);
    EXPECT_EQ(controller.stateOf(&slow), State::Running);

    // The late acknowledgement completes the stop.
    controller.controlTargetHalted(&slow, true);
    EXPECT_TRUE(controller.stopAllAtDebug(&slow));
    EXPECT_EQ(engine.host().stops(), 2);
}

TEST(DebugTargetController, HaltAwayFromADebugPointIsNamedByTheTimeout) {
    ScopedEnvironment timeout("RB_DOV_STOP_TIMEOUT_SEC", "1");
    TestEngine engine;
    DebugTargetController controller(engine);
    TestModel halted;
    TestModel pending;
    pending.onStop = [] { return true; };
    controller.registerControlTarget(&halted, "elsewhere");
    controller.registerControlTarget(&pending, "pending");
    controller.controlTargetHalted(&halted, false);
    EXPECT_EQ(controller.stateOf(&halted), State::HaltedElsewhere);
    EXPECT_FALSE(controller.stopAllAtDebug(nullptr));
    ASSERT_TRUE(engine.host().waitForStops(1, 5s));
    const size_t named = engine.reports().count("warning", "elsewhere;");
    EXPECT_EQ(named, 1u);
}

TEST(DebugTargetController, OneTargetModeStopsOnlyTheRequesterAfterTheFirstStop) {
    ScopedEnvironment one("RB_DOV_DEBUG_ONE", "0");
    TestEngine engine;
    DebugTargetController controller(engine);
    TestModel a;
    TestModel b;
    controller.registerControlTarget(&a, "a");
    controller.registerControlTarget(&b, "b");
    EXPECT_TRUE(controller.stopAllAtDebug(nullptr));
    EXPECT_EQ(a.stopCalls.load(), 1);
    EXPECT_EQ(b.stopCalls.load(), 1);
    EXPECT_FALSE(controller.stopsAll());
    controller.broadcastRunOrStep(nullptr, 0);
    EXPECT_TRUE(controller.stopAllAtDebug(&a));
    EXPECT_EQ(a.stopCalls.load(), 2);
    EXPECT_EQ(b.stopCalls.load(), 1);
    EXPECT_EQ(controller.stateOf(&b), State::Running);
}

TEST(DebugTargetController, AcknowledgementsFromInsideTheModelCallsWin) {
    for (bool one : {false, true}) {
        ScopedEnvironment mode("RB_DOV_DEBUG_ONE", one ? std::optional<std::string>("1") : std::nullopt);
        TestEngine engine;
        DebugTargetController controller(engine);
        TestModel stepper;
        TestModel other;
        // The stepper finishes its step at once and reports it, as a model does from inside debug_step.
        stepper.onStep = [&] {
            controller.controlTargetHalted(&stepper, true);
            controller.stopAllAtDebug(&stepper);
            return true;
        };
        // The stop of either completes inside debug_stop, with a report and a further stop request.
        auto acknowledge = [&](TestModel& model) {
            return [&] {
                controller.controlTargetHalted(&model, true);
                controller.stopAllAtDebug(&model);
                return true;
            };
        };
        stepper.onStop = acknowledge(stepper);
        other.onStop = acknowledge(other);
        controller.registerControlTarget(&stepper, "stepper");
        controller.registerControlTarget(&other, "other");

        EXPECT_TRUE(controller.broadcastRunOrStep(&stepper, 1));
        EXPECT_EQ(controller.stateOf(&stepper), State::HaltedAtDebug) << one;
        EXPECT_EQ(controller.stateOf(&other), State::HaltedAtDebug) << one;
        EXPECT_EQ(engine.host().stops(), 1) << one;
        EXPECT_EQ(stepper.stopCalls.load(), 0) << one;
        EXPECT_EQ(other.stopCalls.load(), 1) << one;

        controller.broadcastRunOrStep(nullptr, 0);
        EXPECT_EQ(controller.stateOf(&other), State::Running);
        EXPECT_TRUE(controller.stopAllAtDebug(&other));
        EXPECT_EQ(engine.host().stops(), 2) << one;
        EXPECT_EQ(controller.stateOf(&other), State::HaltedAtDebug) << one;
        EXPECT_EQ(other.stopCalls.load(), 2) << one;
    }
}

TEST(DebugTargetController, ARunThatBeginsAfterAPutOffStopSupersedesIt) {
    TestEngine engine;
    DebugTargetController controller(engine);
    TestModel model;
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> runsSeen{0};
    model.onRun = [&] {
        if (runsSeen++ == 0) {
            entered.set_value();
            released.wait();
        }
        return true;
    };
    controller.registerControlTarget(&model, "slow");
    // One debugger's continue is still inside the model when another debugger stops, then continues.
    auto first = std::async(std::launch::async, [&] { return controller.broadcastRunOrStep(nullptr, 0); });
    entered.get_future().wait();
    EXPECT_FALSE(controller.stopAllAtDebug(nullptr));  // put off until the broadcast has resumed the host
    EXPECT_TRUE(controller.broadcastRunOrStep(nullptr, 0));
    release.set_value();
    EXPECT_TRUE(first.get());
    EXPECT_EQ(engine.host().stops(), 0);
    EXPECT_EQ(engine.host().runs(), 2);
    EXPECT_EQ(controller.stateOf(&model), State::Running);

    // A stop that comes during the last broadcast is still carried out after it.
    model.onRun = [&] {
        EXPECT_FALSE(controller.stopAllAtDebug(nullptr));
        return true;
    };
    controller.broadcastRunOrStep(nullptr, 0);
    EXPECT_EQ(engine.host().stops(), 1);
}

// Another debugger's run or step arrives while a stop is still inside the model's debug_stop, which returns only
// after it: the stop is superseded, so it neither starts its time-out nor pauses the host, and a step keeps its own.
TEST(DebugTargetController, ARunOrStepWhileAStopIsInsideTheModelSupersedesIt) {
    struct Case {
        const char* name;
        bool step;
        bool stopPending;  // what debug_stop answers once the run or step came
    };
    for (const Case& c : {Case{"run, stop pending", false, true}, Case{"run, stopped at once", false, false},
                          Case{"step, stop pending", true, true}}) {
        SCOPED_TRACE(c.name);
        TestEngine engine;
        DebugTargetController controller(engine);
        TestModel model;
        std::promise<void> entered;
        std::promise<void> arrived;
        auto arrival = arrived.get_future().share();
        model.onStop = [&] {
            entered.set_value();
            arrival.wait();
            return c.stopPending;
        };
        model.onRun = model.onStep = [&] {
            arrived.set_value();
            return true;
        };
        controller.registerControlTarget(&model, "held");
        auto stop = std::async(std::launch::async, [&] { return controller.stopAllAtDebug(nullptr); });
        entered.get_future().wait();
        EXPECT_TRUE(controller.broadcastRunOrStep(c.step ? &model : nullptr, 1));
        EXPECT_FALSE(stop.get());
        EXPECT_EQ(controller.stopTimerRunning(), c.step);
        EXPECT_EQ(engine.host().stops(), 0);
        EXPECT_EQ(engine.host().runs(), 1);
    }
}

TEST(DebugTargetController, TeardownWithALongTimeoutPendingReturnsAtOnce) {
    ScopedEnvironment timeout("RB_DOV_STOP_TIMEOUT_SEC", "1000");
    TestEngine engine;
    TestModel pending;
    pending.onStop = [] { return true; };
    const auto start = std::chrono::steady_clock::now();
    {
        DebugTargetController controller(engine);
        controller.registerControlTarget(&pending, "pending");
        EXPECT_FALSE(controller.stopAllAtDebug(nullptr));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(engine.reports().count("warning", kTimeoutWarning), 0u);
    EXPECT_EQ(engine.host().stops(), 0);
}

TEST(DebugTargetController, UnregisterWaitsForACallOnAnotherThread) {
    TestEngine engine;
    DebugTargetController controller(engine);
    TestModel model;
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    model.onStop = [&] {
        entered.set_value();
        released.wait();
        return false;
    };
    controller.registerControlTarget(&model, "blocked");
    auto stopper = std::async(std::launch::async, [&] { return controller.stopAllAtDebug(nullptr); });
    entered.get_future().wait();
    auto unregister = std::async(std::launch::async, [&] { controller.unregisterControlTarget(&model); });
    EXPECT_EQ(unregister.wait_for(100ms), std::future_status::timeout);
    release.set_value();
    unregister.get();
    EXPECT_TRUE(stopper.get());
    EXPECT_FALSE(controller.stateOf(&model).has_value());
}

}  // namespace
}  // namespace dov::test
