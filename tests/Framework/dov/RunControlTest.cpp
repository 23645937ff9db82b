#include <gtest/gtest.h>

#include <memory>

#include "Framework/dov/DebugLayer.h"
#include "Framework/dov/DebugTargetController.h"
#include "RecordingCallback.h"
#include "ScopedEnvironment.h"
#include "TestEngine.h"
#include "TestModel.h"
#include "interfaces/host/SimCallback.h"
#include "interfaces/nubix/VEPU.h"
#include "interfaces/nubix/VEPUBreakpointRecords.h"
#include "interfaces/nubix/VEPURegisterRecords.h"
#include "interfaces/nubix/VEPUTargetRecords.h"

namespace dov::test {
namespace {

// A run-controlled processor model and its target: register r (1) and pc (2), program space 0 with one block
// [0, 0xFFFF], and data space 1 with one block [0, 0xFF].
struct Processor {
    Processor(TestEngine& engine, const char* name) {
        model.simulationThread = engine.simulationThread();
        engine.onSimulationThread([&] {
            target = std::make_unique<dov_vepu_target>("Core", name, "core", "1");
            target->add_register("r", "", 32, DOV_DEBUG_ACCESS_READ_WRITE);
            pc = target->add_register("pc", "", 32, DOV_DEBUG_ACCESS_READ_WRITE);
            target->register_is_pc(pc);
            target->add_space("code", "", 8, 0xFFFFFFFF, 0, true, false, 1);
            target->add_block("flash", "", 0, 0xFFFF, DOV_DEBUG_ACCESS_READ_WRITE);
            target->add_space("data", "", 8, 0xFFFFFFFF, 0, false, false, 1);
            target->add_block("sram", "", 0, 0xFF, DOV_DEBUG_ACCESS_READ_WRITE);
            target->set_registers_if(&model);
            target->set_memory_if(&model);
            target->set_control_if(&model);
        });
        vepu = target->get_vepu();
        flags = RecordingCallback::all();
        vepu->VEPUXfaceAddCallback(&callback, flags.data());
    }

    // The model reports the end of its stops and steps from inside the controller's calls.
    void acknowledgeAtOnce() {
        model.onStep = [this] {
            target->step_acknowledge(true);
            return true;
        };
        model.onStop = [this] {
            target->stop_acknowledge(true);
            return true;
        };
    }

    uint32_t setBreakpoint(uint32_t type, uint32_t space, uint64_t address, nubix::VEPUReturn_t expected = {}) {
        nubix::VEPUBptRequest_t request;
        request.type = type;
        request.enabled = 1;
        request.address.location = {space, address};
        return setBreakpoint(request, expected);
    }

    uint32_t setBreakpoint(const nubix::VEPUBptRequest_t& request, nubix::VEPUReturn_t expected = {}) {
        uint32_t number = 0;
        EXPECT_EQ(vepu->VEPUBptSet(&request, &number), expected);
        return number;
    }

    TestModel model;
    std::unique_ptr<dov_vepu_target> target;
    nubix::VEPU* vepu = nullptr;
    uint32_t pc = 0;
    RecordingCallback callback;
    std::array<uint8_t, 16> flags{};
};

class RunControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine.reports().set_verbosity_level(dov_trace_verbosity);  // every trace is formatted
        layer = std::make_unique<DebugLayer>(engine);
    }
    void TearDown() override {
        engine.onSimulationThread([&] {
            a.reset();
            b.reset();
        });
        layer.reset();
    }

    TestEngine engine;
    std::unique_ptr<DebugLayer> layer;
    std::unique_ptr<Processor> a;
    std::unique_ptr<Processor> b;
};

TEST_F(RunControlTest, BreakpointInOneModelStopsBothAndStepAndContinueFollow) {
    for (bool reentrant : {false, true}) {
        for (bool one : {false, true}) {
            SCOPED_TRACE(std::string(reentrant ? "acknowledging inside" : "plain") + (one ? ", one target" : ""));
            ScopedEnvironment mode("RB_DOV_DEBUG_ONE", one ? std::optional<std::string>("1") : std::nullopt);
            engine.onSimulationThread([&] {
                a.reset();
                b.reset();
            });
            layer.reset();
            layer = std::make_unique<DebugLayer>(engine);
            const int stops = engine.host().stops();
            const int runs = engine.host().runs();
            a = std::make_unique<Processor>(engine, "sys.a");
            b = std::make_unique<Processor>(engine, "sys.b");
            if (reentrant) {
                a->acknowledgeAtOnce();
                b->acknowledgeAtOnce();
            }
            const uint32_t number = a->setBreakpoint(nubix::VEPU_BPT_PROGRAM, 0, 0x100);
            EXPECT_EQ(number, 1u);
            EXPECT_EQ(a->model.notes.back(), "set pgm 0:256");

            bool hit = false;
            engine.onSimulationThread([&] {
                EXPECT_FALSE(a->target->program_bpt_check(0, 0x104));
                hit = a->target->program_bpt_check(0, 0x100);
            });
            EXPECT_TRUE(hit);
            EXPECT_EQ(a->callback.events().back(), "mode 2 1");
            EXPECT_EQ(engine.host().stops(), stops + 1);
            EXPECT_EQ(layer->controller().stateOf(&b->model), DebugTargetController::HaltedAtDebug);

            ASSERT_EQ(a->vepu->VEPUExecSingleStep(1, false, false), nubix::VEPU_STATUS_OK);
            EXPECT_EQ(a->model.steps.load(), 1);
            EXPECT_EQ(b->model.runs.load(), 1);
            EXPECT_EQ(engine.host().runs(), runs + 1);
            if (!reentrant) {
                engine.onSimulationThread([&] { a->target->step_acknowledge(true); });
            }
            EXPECT_EQ(engine.host().stops(), stops + 2);
            EXPECT_EQ(layer->controller().stateOf(&a->model), DebugTargetController::HaltedAtDebug);

            ASSERT_EQ(b->vepu->VEPUExecContinue(), nubix::VEPU_STATUS_OK);
            EXPECT_EQ(a->model.runs.load(), 1);
            EXPECT_EQ(layer->controller().stateOf(&a->model), DebugTargetController::Running);
            EXPECT_EQ(engine.host().runs(), runs + 2);
            EXPECT_EQ(engine.reports().count("warning", "could reach debug point"), 0u);
        }
    }
}

TEST_F(RunControlTest, BreakpointRequestsAndHits) {
    a = std::make_unique<Processor>(engine, "sys.a");
    nubix::VEPUBptRequest_t request;
    request.type = nubix::VEPU_BPT_PROGRAM;
    request.enabled = 1;
    request.useFormalCondition = 0;
    a->setBreakpoint(request, nubix::VEPU_STATUS_ArgNotSupported);
    request.useFormalCondition = 1;
    request.formalCondition.conditionOperator = nubix::VEPU_BPT_COND_EQUALS;
    a->setBreakpoint(request, nubix::VEPU_STATUS_ArgNotSupported);
    a->setBreakpoint(nubix::VEPU_BPT_PROGRAM, 1, 0x10, nubix::VEPU_STATUS_IllegalArgument);     // not program memory
    a->setBreakpoint(nubix::VEPU_BPT_PROGRAM, 0, 0x10000, nubix::VEPU_STATUS_IllegalArgument);  // outside the block
    a->setBreakpoint(nubix::VEPU_BPT_INST_STEP, 0, 0x10, nubix::VEPU_STATUS_ArgNotSupported);
    EXPECT_TRUE(a->model.notes.empty());

    // Two at one address: the first continues, the second stops; both are reported in setting order.
    nubix::VEPUBptRequest_t going;
    going.type = nubix::VEPU_BPT_PROGRAM;
    going.enabled = 1;
    going.address.location = {0, 0x200};
    going.continueExecution = 1;
    going.formalCondition.ignoreCount = 2;
    const uint32_t first = a->setBreakpoint(going);
    const uint32_t second = a->setBreakpoint(nubix::VEPU_BPT_PROGRAM, 0, 0x200);
    EXPECT_EQ(a->vepu->VEPUBptClear(second), nubix::VEPU_STATUS_OK);
    const uint32_t third = a->setBreakpoint(nubix::VEPU_BPT_PROGRAM, 0, 0x200);
    EXPECT_EQ(third, second + 1);
    std::vector<bool> results;
    engine.onSimulationThread([&] {
        for (int i = 0; i < 3; ++i) {
            results.push_back(a->target->program_bpt_check(0, 0x200));
        }
    });
    EXPECT_EQ(results, (std::vector<bool>{true, true, true}));
    const auto events = a->callback.events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "mode 2 " + std::to_string(first)), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "mode 2 " + std::to_string(third)), 3);

    // Disabled: listed still, never hit.
    EXPECT_EQ(a->vepu->VEPUBptConfigure(first, 0), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(a->vepu->VEPUBptConfigure(third, 0), nubix::VEPU_STATUS_OK);
    bool has = true;
    engine.onSimulationThread(
        [&] { has = a->target->has_program_bpt(0, 0x200) || a->target->program_bpt_check(0, 0x200); });
    EXPECT_FALSE(has);
    uint32_t actual = 0;
    nubix::VEPUBptInfo_t list[4];
    EXPECT_EQ(a->vepu->VEPUBptGetList(0, 4, &actual, list), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(actual, 2u);
    EXPECT_EQ(a->vepu->VEPUBptRead(first, nullptr), nubix::VEPU_STATUS_IllegalArgument);

    // Memory breakpoints hit on their trigger only.
    nubix::VEPUBptRequest_t onWrite;
    onWrite.type = nubix::VEPU_BPT_MEMORY;
    onWrite.enabled = 1;
    onWrite.address.location = {1, 0x10};
    onWrite.triggerType = nubix::VEPU_BPT_TRIGGER_ON_WRITE;
    onWrite.continueExecution = 1;
    const uint32_t watch = a->setBreakpoint(onWrite);
    bool onRead = true;
    bool onWriteHit = false;
    engine.onSimulationThread([&] {
        onRead = a->target->memory_bpt_check(1, 0x10, true);
        a->target->memory_bpt_check(1, 0x10, false);
        onWriteHit = a->callback.events().back() == "mode 2 " + std::to_string(watch);
    });
    EXPECT_FALSE(onRead);
    EXPECT_TRUE(onWriteHit);

    // Clearing the temporaries removes only those.
    nubix::VEPUBptRequest_t temporary;
    temporary.type = nubix::VEPU_BPT_REGISTER;
    temporary.regNumber = 1;
    temporary.enabled = 1;
    temporary.temporary = 1;
    a->setBreakpoint(temporary);
    EXPECT_EQ(a->vepu->VEPUBptClear(nubix::VEPU_BPT_ALL_TEMPORARY), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(a->vepu->VEPUBptGetList(0, 4, &actual, list), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(actual, 3u);
    EXPECT_EQ(a->model.notes.back(), "clear reg 1");
    EXPECT_EQ(a->vepu->VEPUBptClear(999), nubix::VEPU_STATUS_IllegalArgument);
}

TEST_F(RunControlTest, ResetIsAnnouncedOnlyWhenTheEngineTookIt) {
    a = std::make_unique<Processor>(engine, "sys.a");
    engine.m_resetStatus = nubix::VEPU_STATUS_TargetBusy;
    EXPECT_EQ(a->vepu->VEPUExecReset(0), nubix::VEPU_STATUS_TargetBusy);
    EXPECT_TRUE(a->callback.events().empty());
    engine.m_resetStatus = nubix::VEPU_STATUS_OK;
    EXPECT_EQ(a->vepu->VEPUExecReset(0), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(a->callback.events(), std::vector<std::string>{"reset 0"});
    EXPECT_EQ(a->model.resets.load(), 2);
    EXPECT_EQ(a->vepu->VEPUExecReset(1), nubix::VEPU_STATUS_IllegalArgument);
    engine.host().setRunning(true);
    EXPECT_EQ(a->vepu->VEPUExecReset(0), nubix::VEPU_STATUS_TargetBusy);
    EXPECT_EQ(a->vepu->VEPUExecSingleStep(1, false, false), nubix::VEPU_STATUS_TargetBusy);
    uint32_t mode = 0;
    EXPECT_EQ(a->vepu->VEPUExecGetMode(&mode), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(mode, 1u);
    engine.host().setRunning(false);
    EXPECT_EQ(a->vepu->VEPUExecSetMode(2), nubix::VEPU_STATUS_ArgNotSupported);
    EXPECT_EQ(a->vepu->VEPUExecSingleStep(1, true, false), nubix::VEPU_STATUS_ArgNotSupported);
    EXPECT_EQ(a->vepu->VEPUExecGetMode(nullptr), nubix::VEPU_STATUS_IllegalArgument);

    for (dov_simcallback_if* callback : engine.host().callbacks()) {
        callback->notify_running();
        callback->notify_stopped();
    }
    const auto events = a->callback.events();
    EXPECT_EQ(std::vector<std::string>(events.end() - 2, events.end()),
              (std::vector<std::string>{"mode 1 0", "mode 0 0"}));
}

TEST_F(RunControlTest, HaltCoreDrivesTheModelsExecutionState) {
    a = std::make_unique<Processor>(engine, "sys.a");
    nubix::VEPURegInfo_t regs[16];
    uint32_t actual = 0;
    ASSERT_EQ(a->vepu->VEPURegGetMap(0, 0, 16, &actual, regs), nubix::VEPU_STATUS_OK);
    ASSERT_EQ(actual, 3u);
    EXPECT_EQ(std::string(regs[2].name), "HALT_CORE");
    nubix::VEPUReg_t halt;
    halt.regNumber = regs[2].regNumber;
    halt.bytes[0] = 1;
    uint32_t written = 0;
    a->model.debuggable = false;  // written even away from a debug point
    ASSERT_EQ(a->vepu->VEPURegWrite(1, &halt, &written, 0), nubix::VEPU_STATUS_OK);
    EXPECT_TRUE(a->model.executionHalted);
    nubix::VEPUReg_t plain;
    plain.regNumber = 1;
    EXPECT_EQ(a->vepu->VEPURegWrite(1, &plain, &written, 0), nubix::VEPU_STATUS_GeneralError);
    nubix::VEPUReg_t back;
    back.regNumber = regs[2].regNumber;
    ASSERT_EQ(a->vepu->VEPURegRead(1, &back, &written, 0), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(back.bytes[0], 1);

    ScopedEnvironment disabled("RB_DOV_ASYNC_DEBUG_DISABLED", "0");
    b = std::make_unique<Processor>(engine, "sys.b");
    ASSERT_EQ(b->vepu->VEPURegGetMap(0, 0, 16, &actual, regs), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(actual, 2u);
}

TEST_F(RunControlTest, ApplicationsWaitForTheFirstResetAndFailuresNameTheFile) {
    a = std::make_unique<Processor>(engine, "sys.a");
    EXPECT_EQ(a->vepu->VEPUExecLoadApplication("a.elf", true, false, ""), nubix::VEPU_STATUS_ArgNotSupported);
    EXPECT_EQ(a->vepu->VEPUExecLoadApplication(nullptr, true, false, nullptr), nubix::VEPU_STATUS_IllegalArgument);
    EXPECT_EQ(a->vepu->VEPUExecLoadApplication("missing.elf", true, false, nullptr), nubix::VEPU_STATUS_OK);
    // A reset in between drops what waits.
    EXPECT_EQ(a->vepu->VEPUExecReset(0), nubix::VEPU_STATUS_OK);
    engine.onSimulationThread([&] { a->target->reset_done(); });
    EXPECT_EQ(engine.reports().count("warning", "missing.elf"), 0u);

    engine.onSimulationThread([&] { a.reset(); });
    a = std::make_unique<Processor>(engine, "sys.a");
    EXPECT_EQ(a->vepu->VEPUExecLoadApplication("missing.elf", true, false, nullptr), nubix::VEPU_STATUS_OK);
    engine.onSimulationThread([&] { a->target->reset_done(); });
    EXPECT_EQ(engine.reports().count("warning", "missing.elf"), 1u);

    EXPECT_EQ(a->vepu->VEPUExecLoadApplication("other.elf", true, false, nullptr), nubix::VEPU_STATUS_GeneralError);
    char text[256];
    uint32_t length = 0;
    a->vepu->VEPUXfaceGetError(sizeof text, &length, text);
    EXPECT_NE(std::string(text).find("other.elf"), std::string::npos);

    uint32_t listed = 0;
    char names[16];
    char parameters[16];
    EXPECT_EQ(a->vepu->VEPUExecGetLoadedApplications(0, 1, &listed, names, 0, parameters, 16),
              nubix::VEPU_STATUS_IllegalArgument);
    EXPECT_EQ(a->vepu->VEPUExecGetLoadedApplications(0, 1, &listed, names, 16, parameters, 16),
              nubix::VEPU_STATUS_ArgNotSupported);
}

TEST(RunControlWithoutProgramCounter, LoadingNeedsAProcessor) {
    TestEngine engine;
    DebugLayer layer(engine);
    TestModel model;
    std::unique_ptr<dov_vepu_target> target;
    engine.onSimulationThread([&] {
        target = std::make_unique<dov_vepu_target>("Dev", "sys.dev", "dev", "1");
        target->set_control_if(&model);
    });
    EXPECT_EQ(target->get_vepu()->VEPUExecLoadApplication("a.elf", true, false, nullptr),
              nubix::VEPU_STATUS_CmdNotSupported);
    engine.onSimulationThread([&] { target.reset(); });
    EXPECT_FALSE(layer.controller().stateOf(&model).has_value());
}

}  // namespace
}  // namespace dov::test
