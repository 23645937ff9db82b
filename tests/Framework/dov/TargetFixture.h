#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "Framework/dov/DebugLayer.h"
#include "Framework/dov/dov_vepu_target.h"
#include "TestEngine.h"
#include "TestModel.h"
#include "interfaces/nubix/VEPU.h"
#include "interfaces/nubix/VEPURegisterRecords.h"

namespace dov::test {

// An engine, its debug layer and one described model "sys.cpu0" with the registers r0 (32 bits), ctrl (16 bits,
// compound, with the field mode at bits 4 to 11), pc (32 bits, the PC), a read-only and a write-only register, and one
// space "mem" of 8-bit units with a read-write block [0x0, 0xFFFF], a read-only block [0x10000, 0x100FF] and a
// write-only block [0x20000, 0x200FF].
class TargetFixture : public ::testing::Test {
protected:
    void SetUp() override {
        engine.reports().set_verbosity_level(dov_trace_verbosity);  // every trace is formatted
        layer = std::make_unique<DebugLayer>(engine);
        model.simulationThread = engine.simulationThread();
        engine.onSimulationThread([&] {
            target = std::make_unique<dov_vepu_target>("TestCore", "sys.cpu0", "core", "1.0");
            describe(*target);
        });
        vepu = target->get_vepu();
    }

    void TearDown() override {
        engine.onSimulationThread([&] { target.reset(); });
        layer.reset();
    }

    virtual void describe(dov_vepu_target& t) {
        r0 = t.add_register("r0", "general", 32, DOV_DEBUG_ACCESS_READ_WRITE);
        ctrl = t.add_register("ctrl", "control", 16, DOV_DEBUG_ACCESS_READ_WRITE);
        t.register_is_compound(ctrl);
        mode = t.add_bitfield(ctrl, "mode", "mode field", 4, 8);
        pc = t.add_register("pc", "program counter", 32, DOV_DEBUG_ACCESS_READ_WRITE);
        t.register_is_pc(pc);
        ro = t.add_register("id", "identity", 32, DOV_DEBUG_ACCESS_READ_ONLY);
        wo = t.add_register("cmd", "command", 32, DOV_DEBUG_ACCESS_WRITE_ONLY);
        space = t.add_space("mem", "memory", 8, 0xFFFFFFFF, 0, true, false, 1);
        t.add_block("ram", "ram", 0x0, 0xFFFF, DOV_DEBUG_ACCESS_READ_WRITE);
        t.add_block("rom", "rom", 0x10000, 0x100FF, DOV_DEBUG_ACCESS_READ_ONLY);
        t.add_block("fifo", "fifo", 0x20000, 0x200FF, DOV_DEBUG_ACCESS_WRITE_ONLY);
        t.add_param("speed", "speed", DOV_DEBUG_PARAM_INT, true, 0, 100, 10, "10");
        t.add_param("name", "name", DOV_DEBUG_PARAM_STRING, true, 0, 0, 0, "core");
        t.set_registers_if(&model);
        t.set_memory_if(&model);
        t.set_params_if(&model);
        t.set_disass_if(&model);
        t.add_mode(3, "B");
        t.add_mode(1, "A");
    }

    nubix::VEPUReturn_t readRegister(uint32_t reg, uint64_t& value, uint16_t chunk = 0) {
        nubix::VEPUReg_t record;
        record.regNumber = reg;
        record.offset128 = chunk;
        uint32_t read = 0;
        const nubix::VEPUReturn_t status = vepu->VEPURegRead(1, &record, &read, 0);
        value = 0;
        for (int i = 7; i >= 0; --i) {
            value = (value << 8) | record.bytes[i];
        }
        return status;
    }

    nubix::VEPUReturn_t writeRegister(uint32_t reg, uint64_t value) {
        nubix::VEPUReg_t record;
        record.regNumber = reg;
        for (size_t i = 0; i < 8; ++i) {
            record.bytes[i] = static_cast<uint8_t>(value >> (8 * i));
        }
        uint32_t written = 0;
        return vepu->VEPURegWrite(1, &record, &written, 0);
    }

    std::string lastError() {
        char text[1024];
        uint32_t length = 0;
        vepu->VEPUXfaceGetError(sizeof text, &length, text);
        return text;
    }

    TestEngine engine;
    std::unique_ptr<DebugLayer> layer;
    TestModel model;
    std::unique_ptr<dov_vepu_target> target;
    nubix::VEPU* vepu = nullptr;
    uint32_t r0 = 0, ctrl = 0, mode = 0, pc = 0, ro = 0, wo = 0, space = 0;
};

}  // namespace dov::test
