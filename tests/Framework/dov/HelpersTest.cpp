#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "Framework/dov/CallbackList.h"
#include "Framework/dov/VEPUCallbackObj.h"
#include "Framework/dov/VEPUDisassembler.h"
#include "Framework/dov/VEPUUtils.h"
#include "RecordingCallback.h"
#include "TargetFixture.h"
#include "interfaces/nubix/VEPUDisassembler.h"

namespace dov::test {
namespace {

using namespace std::chrono_literals;

class HelpersTest : public TargetFixture {
protected:
    // Space 0 is data, space 1 program memory.
    void describe(dov_vepu_target& t) override {
        t.add_space("data", "", 8, 0xFFFF, 0, false, false, 1);
        t.add_block("sram", "", 0, 0xFFFF, DOV_DEBUG_ACCESS_READ_WRITE);
        t.add_space("code", "", 8, 0xFFFF, 0, true, false, 1);
        t.add_block("flash", "", 0, 0xFFFF, DOV_DEBUG_ACCESS_READ_WRITE);
        pc = t.add_register("pc", "", 32, DOV_DEBUG_ACCESS_READ_WRITE);
        t.set_registers_if(&model);
        t.set_memory_if(&model);
        t.set_disass_if(&model);
        t.add_mode(3, "B");
        t.add_mode(1, "A");
    }
};

TEST_F(HelpersTest, UtilsFindTheProgramSpaceAndNeedAProgramCounter) {
    VEPUUtils utils(engine.reports(), vepu);
    EXPECT_EQ(utils.getError(), "unknown error");
    EXPECT_FALSE(utils.bptSet(0x40, false, 0));  // no program counter yet, so no program breakpoints
    EXPECT_FALSE(utils.setPC(0x40));
    const uint8_t bytes[3] = {7, 8, 9};
    EXPECT_TRUE(utils.writeMemory(1, 0x10, 3, 1, bytes));
    EXPECT_EQ(model.memory[std::make_pair(1u, uint64_t{0x11})], 8);
    EXPECT_FALSE(utils.writeMemory(1, 0x20000, 1, 1, bytes));

    nubix::RQInterface* nothing = nullptr;
    VEPUUtils none(engine.reports(), nothing);
    EXPECT_EQ(none.getError(), "target has no VEPU");
    EXPECT_FALSE(none.bptSet(0, false, 0));
}

TEST_F(HelpersTest, UtilsSetBreakpointsAndTheProgramCounterOfAProcessor) {
    TestModel control;
    control.simulationThread = engine.simulationThread();
    engine.onSimulationThread([&] {
        target->register_is_pc(pc);
        target->set_control_if(&control);
    });
    VEPUUtils utils(engine.reports(), vepu);
    ASSERT_TRUE(utils.bptSet(0x40, false, 0));
    EXPECT_EQ(control.notes.back(), "set pgm 1:64");
    EXPECT_FALSE(utils.bptSet(0x40, true, 3));  // thread conditions are not supported by model-side targets
    EXPECT_EQ(utils.getError(), "target returned error 5");
    ASSERT_TRUE(utils.setPC(0x1234));
    EXPECT_EQ(model.registerValue(pc), 0x1234u);
}

class ModeReceiver : public nubix::VEPUDisassemblerCB {
public:
    RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void ReceiveModeName(uint32_t mode, const char* name) override { lines.push_back(std::to_string(mode) + name); }
    void ReceiveSourceReference(nubix::VEPULocation_t, const char*, uint32_t) override {}
    void ReceiveDisassembly(nubix::VEPULocation_t at, const char* opcodes, const char* text) override {
        lines.push_back(std::to_string(at.address) + " " + opcodes + " " + text);
    }
    std::vector<std::string> lines;
};

TEST_F(HelpersTest, DisassemblerListsSortedModesAndDeliversOneLinePerInstruction) {
    auto* disassembler = nubix::obtain<nubix::VEPUDisassembler>(vepu);
    ASSERT_NE(disassembler, nullptr);
    EXPECT_EQ(vepu->VEPUGetDisassembler(), disassembler);
    EXPECT_EQ(disassembler->ObtainInterface("nubix.VEPUDisassembler2", 1, nullptr), nullptr);
    ModeReceiver modes;
    disassembler->GetModeNames(&modes);
    EXPECT_EQ(modes.lines, (std::vector<std::string>{"0A", "1B"}));
    disassembler->GetModeNames(nullptr);
    model.currentMode = 3;
    EXPECT_EQ(disassembler->GetCurrentMode(), 1u);

    ModeReceiver lines;
    nubix::VEPULocation_t next;
    EXPECT_EQ(disassembler->GetDisassembly(&lines, {1, 0x100}, next, 1, 2), nubix::VEPU_DISASSEMBLER_STATUS_OK);
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"256 0x256 insn mode 3", "260 0x260 insn mode 3"}));
    EXPECT_EQ(next.address, 0x108u);
    EXPECT_EQ(disassembler->GetDisassembly(&lines, {1, 0x100}, next, 2, 1), nubix::VEPU_DISASSEMBLER_STATUS_ERROR);
    EXPECT_EQ(disassembler->GetDisassembly(&lines, {1, 0x100}, next, 0, 0), nubix::VEPU_DISASSEMBLER_STATUS_OK);
    EXPECT_EQ(next.address, 0x100u);
    model.advance = 0;
    EXPECT_EQ(disassembler->GetDisassembly(&lines, {1, 0x100}, next, 0, 5),
              nubix::VEPU_DISASSEMBLER_STATUS_ILLEGAL_ADDRESS);
    EXPECT_EQ(lines.lines.size(), 3u);
    engine.host().setRunning(true);
    EXPECT_EQ(disassembler->GetDisassembly(&lines, {1, 0x100}, next, 0, 5), nubix::VEPU_DISASSEMBLER_STATUS_ERROR);
    EXPECT_EQ(lines.lines.back(), "256 -------- (target running)");
    engine.host().setRunning(false);
}

TEST_F(HelpersTest, EngineCallbackObjectDetachesFromARegisteredTargetOnly) {
    auto flags = RecordingCallback::all();
    {
        VEPUCallbackObj callback(*layer, *vepu, "sys.cpu0");
        EXPECT_EQ(callback.ObtainInterface("nubix.VEPUCallbackObj2", 0, nullptr), &callback);
        ASSERT_EQ(vepu->VEPUXfaceAddCallback(&callback, flags.data()), nubix::VEPU_STATUS_OK);
        testing::internal::CaptureStdout();
        callback.doString("abc");
        callback.doString(nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "abc");
    }
    // Had it stayed attached, this refresh would reach a destroyed object.
    EXPECT_EQ(writeRegister(pc, 1), nubix::VEPU_STATUS_OK);
}

TEST(CallbackList, RemovalWaitsForACallOnAnotherThreadAndTheRemovedIsNotCalledAgain) {
    struct Counter {
        std::atomic<int> calls{0};
    };
    CallbackList<Counter> list;
    auto* slow = new Counter;
    Counter other;
    list.add(slow);
    list.add(&other);
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> deleted{false};
    std::thread broadcaster([&] {
        list.forEach([&](Counter* counter, const NoCallbackFlags&) {
            if (counter == slow) {
                entered.set_value();
                released.wait();
                EXPECT_FALSE(deleted.load());
            }
            counter->calls.fetch_add(1);
        });
    });
    entered.get_future().wait();
    auto remover = std::async(std::launch::async, [&] {
        list.remove(slow);
        deleted = true;
        delete slow;
    });
    EXPECT_EQ(remover.wait_for(50ms), std::future_status::timeout);
    release.set_value();
    remover.get();
    broadcaster.join();
    EXPECT_EQ(other.calls.load(), 1);
    list.forEach([&](Counter* counter, const NoCallbackFlags&) { EXPECT_EQ(counter, &other); });
    EXPECT_EQ(list.size(), 1u);
}

}  // namespace
}  // namespace dov::test
