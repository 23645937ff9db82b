#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>

#include "Framework/dov/VEPUBrokerImpl.h"
#include "Framework/dov/VEPUTargetManager.h"
#include "RecordingCallback.h"
#include "TargetFixture.h"
#include "interfaces/nubix/RQInterfaceRegistryIF.h"
#include "interfaces/nubix/VEPUBreakpointRecords.h"
#include "interfaces/nubix/VEPUDisassembler.h"
#include "interfaces/nubix/VEPUExecutionRecords.h"
#include "interfaces/nubix/VEPUMemoryRecords.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPURegisterRecords.h"
#include "interfaces/nubix/VEPUSimulation.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "interfaces/nubix/VEPUTextField.h"

namespace dov::test {
namespace {

using nubix::fieldText;

class VEPUTargetTest : public TargetFixture {};

TEST(VEPUTargetFresh, ListsOnlyWhatEveryTargetHas) {
    TestEngine engine;
    DebugLayer layer(engine);
    std::unique_ptr<dov_vepu_target> target;
    engine.onSimulationThread([&] { target = std::make_unique<dov_vepu_target>("T", "plain", "c", "1"); });
    nubix::VEPU* vepu = target->get_vepu();

    uint32_t actual = 0;
    nubix::VEPURegGroup_t groups[4];
    ASSERT_EQ(vepu->VEPURegGetGroups(0, 4, &actual, groups), nubix::VEPU_STATUS_OK);
    ASSERT_EQ(actual, 1u);
    EXPECT_EQ(fieldText(groups[0].name), "Group of registers not for display");
    EXPECT_EQ(groups[0].numRegsInGroup, 1u);
    nubix::VEPURegInfo_t regs[4];
    ASSERT_EQ(vepu->VEPURegGetMap(nubix::VEPU_REG_ALLGROUPS, 0, 4, &actual, regs), nubix::VEPU_STATUS_OK);
    ASSERT_EQ(actual, 1u);
    EXPECT_EQ(fieldText(regs[0].name), "ExtendedTargetFeatures");
    nubix::VEPUResetLevel_t levels[2];
    ASSERT_EQ(vepu->VEPUExecGetResetLevels(0, 2, &actual, levels), nubix::VEPU_STATUS_OK);
    ASSERT_EQ(actual, 1u);
    EXPECT_EQ(fieldText(levels[0].name), "Hard");
    nubix::VEPUExecMode_t modes[4];
    ASSERT_EQ(vepu->VEPUExecGetModes(0, 4, &actual, modes), nubix::VEPU_STATUS_OK);
    ASSERT_EQ(actual, 2u);
    EXPECT_EQ(fieldText(modes[0].name), "Run");
    EXPECT_EQ(fieldText(modes[1].name), "Stop");

    EXPECT_EQ(vepu->ObtainInterface("nubix.RQInterface", 0, nullptr), vepu);
    auto* registry = vepu->ObtainInterface("nubix.RQInterfaceRegistry", 0, nullptr);
    ASSERT_NE(registry, nullptr);
    EXPECT_NE(registry, vepu);
    engine.onSimulationThread([&] { target.reset(); });
}

TEST(VEPUTargetDescription, PlainErrorsAreReportedAndTheDescriptionGoesOn) {
    TestEngine engine;
    DebugLayer layer(engine);
    std::unique_ptr<dov_vepu_target> target;
    uint32_t field = 1, orphan = 1, first = 0;
    engine.onSimulationThread([&] {
        target = std::make_unique<dov_vepu_target>("Core", "sys.d", "c", "1");
        target->add_bitfield(0, "early", "", 0, 1);  // no group of the model's yet
        first = target->add_register("a", "", 32, DOV_DEBUG_ACCESS_READ_WRITE);
        field = target->add_bitfield(first, "f", "", 4, 4);  // parent never marked compound
        orphan = target->add_bitfield(99, "x", "", 0, 1);
        target->register_is_in_group(first, 1);
        target->register_is_in_group(first, 7);
        target->register_is_in_group(97, 1);
        const uint32_t second = target->add_register("HALT_CORE", "", 32, DOV_DEBUG_ACCESS_READ_ONLY);
        target->register_is_pc(first);
        target->register_is_pc(second);
        target->register_is_sp(98);
        target->add_block("b0", "", 0x100, 0x1FF, DOV_DEBUG_ACCESS_READ_WRITE);
        target->add_block("b1", "", 0x180, 0x2FF, DOV_DEBUG_ACCESS_READ_WRITE);
        target->add_block("b2", "", 0x50, 0x120, DOV_DEBUG_ACCESS_READ_WRITE);
        target->add_block("b3", "", 0x400, 0x300, DOV_DEBUG_ACCESS_READ_WRITE);
    });
    struct Case {
        const char* kind;
        const char* text;
    };
    const Case cases[] = {
        {"error", "no current group"},
        {"error", "register 1 not compound"},
        {"error", "parent register 99 not found"},
        {"warning", "register 1 already in group 1"},
        {"error", "register group 7 not found"},
        {"error", "register 97 not found"},
        {"error", "register 98 not found"},
        {"warning", "register name \"HALT_CORE\" reserved"},
        {"error", "PC register exists"},
        {"error", "block \"b1\" start address 0x180 overlaps with block \"b0\" [0x100 - 0x1ff]"},
        {"error", "block \"b2\" end address 0x120 overlaps with block \"b0\" [0x100 - 0x1ff]"},
        {"error", "block \"b3\" start address 0x400 greater than end address 0x300"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(engine.reports().count(c.kind, c.text), 1u) << c.text;
    }
    EXPECT_EQ(orphan, 0u);
    EXPECT_EQ(field, first + 1);

    nubix::VEPU* vepu = target->get_vepu();
    uint32_t actual = 0;
    nubix::VEPUMemSpaceInfo_t spaces[2];
    ASSERT_EQ(vepu->VEPUMemGetSpaces(0, 2, &actual, spaces), nubix::VEPU_STATUS_OK);
    ASSERT_EQ(actual, 1u);
    EXPECT_EQ(fieldText(spaces[0].memSpaceName), "Core");
    EXPECT_EQ(spaces[0].maxAddress, UINT64_MAX);
    EXPECT_EQ(spaces[0].bitsPerMau, 8u);
    EXPECT_EQ(spaces[0].nrMemBlocks, 4u);
    nubix::VEPURegGroup_t groups[3];
    ASSERT_EQ(vepu->VEPURegGetGroups(0, 3, &actual, groups), nubix::VEPU_STATUS_OK);
    ASSERT_EQ(actual, 2u);
    EXPECT_EQ(fieldText(groups[1].name), "Core");
    EXPECT_EQ(groups[1].numRegsInGroup, 3u);  // a, f, HALT_CORE
    EXPECT_EQ(groups[0].numRegsInGroup, 2u);  // ExtendedTargetFeatures, PC_MEMSPACE
    engine.onSimulationThread([&] { target.reset(); });
}

TEST_F(VEPUTargetTest, BreakpointChecksOnUnknownKeysWarnAlsoWithoutBreakpoints) {
    engine.onSimulationThread([&] {
        EXPECT_FALSE(target->program_bpt_check(7, 0x100));
        EXPECT_FALSE(target->memory_bpt_check(8, 0x100, true));
        EXPECT_FALSE(target->register_bpt_check(99, false));
        EXPECT_FALSE(target->has_program_bpt(7, 0x100));
        EXPECT_FALSE(target->has_memory_bpt(8, 0x100));
        EXPECT_FALSE(target->has_register_bpt(99));
        EXPECT_FALSE(target->program_bpt_check(space, 0x100));  // a known space is no warning
    });
    EXPECT_EQ(engine.reports().count("warning", "program space 7 not found"), 2u);
    EXPECT_EQ(engine.reports().count("warning", "memory space 8 not found"), 2u);
    EXPECT_EQ(engine.reports().count("warning", "register 99 not found"), 2u);
    EXPECT_EQ(engine.reports().count("warning", "not found"), 6u);
}

TEST_F(VEPUTargetTest, DebuggerFindsTheModelAndEveryModelCallRunsOnTheSimulationThread) {
    nubix::VEPUSimulation* simulation = layer->broker().SelectSimulation(0, nullptr, nullptr, nullptr);
    ASSERT_NE(simulation, nullptr);
    nubix::VEPUTargetInfo_t info;
    uint32_t actual = 0;
    ASSERT_EQ(simulation->GetTargetInfos(0, 1, &info, &actual), nubix::VEPU_STATUS_OK);
    ASSERT_EQ(actual, 1u);
    EXPECT_EQ(fieldText(info.instanceName), "sys.cpu0");
    EXPECT_EQ(fieldText(info.systemName), "Hexgen:TestSimulation");
    auto* found = nubix::obtain<nubix::VEPU>(simulation->GetTarget(info.id));
    ASSERT_EQ(found, vepu);

    nubix::VEPUMemSpaceInfo_t spaces[2];
    ASSERT_EQ(vepu->VEPUMemGetSpaces(0, 2, &actual, spaces), nubix::VEPU_STATUS_OK);
    ASSERT_EQ(actual, 1u);
    EXPECT_EQ(fieldText(spaces[0].memSpaceName), "mem");
    EXPECT_EQ(spaces[0].nrMemBlocks, 3u);

    model.setRegister(r0, 0x12345678);
    uint64_t value = 0;
    ASSERT_EQ(readRegister(r0, value), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(value, 0x12345678u);
    ASSERT_EQ(writeRegister(r0, 0xCAFE), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(model.registerValue(r0), 0xCAFEu);

    const uint8_t bytes[4] = {1, 2, 3, 4};
    uint32_t done = 0;
    ASSERT_EQ(vepu->VEPUMemWrite({0, {space, 0x100}}, 4, 1, bytes, &done, 0), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(done, 4u);
    uint8_t back[4] = {};
    ASSERT_EQ(vepu->VEPUMemRead({0, {space, 0x100}}, 1, 4, back, &done, 0), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(std::memcmp(back, bytes, 4), 0);

    nubix::VEPUParameterValue_t param;
    param.parameterID = 0;
    param.dataType = nubix::VEPU_PARAM_INT;
    param.intValue = 55;
    nubix::VEPUFactoryErrorMessage_t error;
    ASSERT_EQ(vepu->VEPUSetParameters(1, &param, &error), nubix::VEPU_STATUS_OK);
    nubix::VEPUParameterValue_t readBack;
    readBack.parameterID = 0;
    ASSERT_EQ(vepu->VEPUGetParameterValues(1, &actual, &readBack), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(readBack.intValue, 55);

    uint64_t count = 0;
    EXPECT_EQ(vepu->VEPUGetInstructionCount(count), nubix::VEPU_STATUS_CmdNotSupported);  // no control interface
    EXPECT_EQ(model.offThreadCalls.load(), 0);
    EXPECT_EQ(engine.reports().count("trace", "add_register(\"ctrl\")"), 1u);
    EXPECT_EQ(engine.reports().count(
                  "trace", "instanceName='sys.cpu0', id=0, targetName='TestCore', componentType='core', version='1.0'"),
              1u);
}

TEST_F(VEPUTargetTest, BitFieldsReadAndMergeIntoTheirRegister) {
    struct Case {
        uint64_t before;
        uint64_t written;
        uint64_t read;
        uint64_t after;
    };
    // mode covers bits 4 to 11 of the 16-bit ctrl register.
    for (const Case& c :
         {Case{0x0ABC, 0x12, 0xAB, 0x012C}, Case{0xFFFF, 0x00, 0xFF, 0xF00F}, Case{0x0000, 0x1FF, 0x00, 0x0FF0}}) {
        model.setRegister(ctrl, c.before);
        uint64_t value = 0;
        ASSERT_EQ(readRegister(mode, value), nubix::VEPU_STATUS_OK);
        EXPECT_EQ(value, c.read);
        ASSERT_EQ(writeRegister(mode, c.written), nubix::VEPU_STATUS_OK);
        EXPECT_EQ(model.registerValue(ctrl), c.after) << std::hex << c.before << " " << c.written;
    }
}

TEST_F(VEPUTargetTest, RegisterEdgeCases) {
    // A model that fills fewer than 16 bytes sees a zeroed buffer.
    model.readWidth = 4;
    model.setRegister(r0, 0x11223344);
    nubix::VEPUReg_t record;
    std::memset(record.bytes, 0xEE, sizeof record.bytes);
    record.regNumber = r0;
    uint32_t read = 0;
    ASSERT_EQ(vepu->VEPURegRead(1, &record, &read, 0), nubix::VEPU_STATUS_OK);
    for (size_t i = 4; i < 16; ++i) {
        EXPECT_EQ(record.bytes[i], 0) << i;
    }
    model.readWidth = 16;

    // Read-only writes count as written; write-only reads give zeros.
    EXPECT_EQ(writeRegister(ro, 5), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(model.registerWrites, 0);
    model.setRegister(wo, 0x77);
    uint64_t value = 1;
    EXPECT_EQ(readRegister(wo, value), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(value, 0u);

    // The second of three is unknown: one written, 3, and the debuggers refresh their registers.
    RecordingCallback callback;
    auto flags = RecordingCallback::all();
    ASSERT_EQ(vepu->VEPUXfaceAddCallback(&callback, flags.data()), nubix::VEPU_STATUS_OK);
    nubix::VEPUReg_t three[3];
    three[0].regNumber = r0;
    three[1].regNumber = 999;
    three[2].regNumber = pc;
    uint32_t written = 0;
    EXPECT_EQ(vepu->VEPURegWrite(3, three, &written, 0), nubix::VEPU_STATUS_IllegalArgument);
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(three[1].isUndefined, 1);
    EXPECT_EQ(callback.events(), std::vector<std::string>{"refresh 2"});

    // Chunks of other registers are refused; a model read error names the register.
    EXPECT_EQ(readRegister(r0, value, 1), nubix::VEPU_STATUS_ArgNotSupported);
    EXPECT_EQ(lastError(), "register 1: string type not supported");
    model.failRegister = static_cast<int>(r0);
    EXPECT_EQ(readRegister(r0, value), nubix::VEPU_STATUS_GeneralError);
    EXPECT_EQ(lastError(), "register 1: read error");
    EXPECT_EQ(writeRegister(r0, 1), nubix::VEPU_STATUS_GeneralError);
    EXPECT_EQ(lastError(), "register 1: write error");
}

TEST(VEPUTargetBitFields, FieldReachingBeyondTheValueIsAnErrorNotAnOverrun) {
    TestEngine engine;
    DebugLayer layer(engine);
    TestModel model;
    std::unique_ptr<dov_vepu_target> target;
    uint32_t wide = 0;
    uint32_t field = 0;
    engine.onSimulationThread([&] {
        target = std::make_unique<dov_vepu_target>("T", "wide", "c", "1");
        wide = target->add_register("wide", "", 128, DOV_DEBUG_ACCESS_READ_WRITE);
        target->register_is_compound(wide);
        field = target->add_bitfield(wide, "top", "", 120, 16);
        target->set_registers_if(&model);
    });
    nubix::VEPUReg_t record;
    record.regNumber = field;
    uint32_t done = 0;
    EXPECT_EQ(target->get_vepu()->VEPURegRead(1, &record, &done, 0), nubix::VEPU_STATUS_GeneralError);
    EXPECT_EQ(record.isUndefined, 1);
    EXPECT_EQ(target->get_vepu()->VEPURegWrite(1, &record, &done, 0), nubix::VEPU_STATUS_GeneralError);
    EXPECT_EQ(model.registerWrites, 0);
    engine.onSimulationThread([&] { target.reset(); });
}

TEST_F(VEPUTargetTest, ExtendedTargetFeaturesAreReadInChunks) {
    // register_is_pc made PC_MEMSPACE, a member of the pseudo group.
    uint32_t actual = 0;
    nubix::VEPURegInfo_t regs[16];
    ASSERT_EQ(vepu->VEPURegGetMap(0, 0, 16, &actual, regs), nubix::VEPU_STATUS_OK);
    ASSERT_EQ(actual, 2u);  // ExtendedTargetFeatures and PC_MEMSPACE
    const uint32_t pcMemspace = regs[1].regNumber;
    EXPECT_EQ(fieldText(regs[1].name), "PC_MEMSPACE");
    const std::string expected = "PC_MEMSPACE_REGNUM=" + std::to_string(pcMemspace) +
                                 ":STACK_MEMSPACE_REGNUM=" + std::to_string(pcMemspace) +
                                 ":LOCALVAR_MEMSPACE_REGNUM=" + std::to_string(pcMemspace) +
                                 ":GLOBAL_MEMSPACE_REGNUM=" + std::to_string(pcMemspace);
    std::string text;
    for (uint16_t chunk = 0; chunk < 8; ++chunk) {
        nubix::VEPUReg_t record;
        record.regNumber = 0;
        record.offset128 = chunk;
        uint32_t read = 0;
        ASSERT_EQ(vepu->VEPURegRead(1, &record, &read, 0), nubix::VEPU_STATUS_OK);
        text.append(reinterpret_cast<const char*>(record.bytes), 16);
    }
    EXPECT_EQ(std::string(text.c_str()), expected);
}

TEST_F(VEPUTargetTest, MemoryAccessChecks) {
    uint8_t data[64] = {};
    uint32_t done = 99;
    struct Case {
        const char* what;
        nubix::VEPUAddress_t address;
        uint32_t unitSize;
        bool write;
        nubix::VEPUReturn_t status;
    };
    const Case cases[] = {
        {"four-byte units", {0, {0, 0x0}}, 4, false, nubix::VEPU_STATUS_OK},
        {"three-byte units", {0, {0, 0x0}}, 3, false, nubix::VEPU_STATUS_ArgNotSupported},
        {"sixteen-byte units", {0, {0, 0x0}}, 16, false, nubix::VEPU_STATUS_ArgNotSupported},
        {"unit size 0", {0, {0, 0x0}}, 0, false, nubix::VEPU_STATUS_IllegalArgument},
        {"overlay", {1, {0, 0x0}}, 1, false, nubix::VEPU_STATUS_ArgNotSupported},
        {"unknown space", {0, {7, 0x0}}, 1, false, nubix::VEPU_STATUS_IllegalArgument},
        {"outside every block", {0, {0, 0x50000}}, 1, false, nubix::VEPU_STATUS_IllegalArgument},
        {"write to rom", {0, {0, 0x10000}}, 1, true, nubix::VEPU_STATUS_PermissionDenied},
        {"read from fifo", {0, {0, 0x20000}}, 1, false, nubix::VEPU_STATUS_PermissionDenied},
        {"read from rom", {0, {0, 0x10000}}, 1, false, nubix::VEPU_STATUS_OK},
    };
    for (const Case& c : cases) {
        const auto status = c.write ? vepu->VEPUMemWrite(c.address, 2, c.unitSize, data, &done, 0)
                                    : vepu->VEPUMemRead(c.address, 2, c.unitSize, data, &done, 0);
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(done, c.status == nubix::VEPU_STATUS_OK ? 2u : 0u) << c.what;
    }
    EXPECT_EQ(vepu->VEPUMemRead({0, {0, 0}}, 1, 1, nullptr, &done, 0), nubix::VEPU_STATUS_IllegalArgument);

    model.failAddress = 0x102;
    EXPECT_EQ(vepu->VEPUMemRead({0, {0, 0x100}}, 4, 1, data, &done, 0), nubix::VEPU_STATUS_GeneralError);
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(lastError(), "memory {0, 0x102}: read error");
}

TEST(VEPUTargetMemory, ZeroBitUnitsAndAccessesPastTheTopAddressFailCleanly) {
    TestEngine engine;
    DebugLayer layer(engine);
    TestModel model;
    std::unique_ptr<dov_vepu_target> target;
    engine.onSimulationThread([&] {
        target = std::make_unique<dov_vepu_target>("T", "edge", "c", "1");
        target->add_space("odd", "", 0, UINT64_MAX, 0, false, false, 0);
        target->add_block("all", "", 0, UINT64_MAX, DOV_DEBUG_ACCESS_READ_WRITE);
        target->add_space("top", "", 8, UINT64_MAX, 0, false, false, 0);
        target->add_block("all", "", 0, UINT64_MAX, DOV_DEBUG_ACCESS_READ_WRITE);
        target->set_memory_if(&model);
    });
    nubix::VEPU* vepu = target->get_vepu();
    uint8_t data[8] = {};
    uint32_t done = 0;
    EXPECT_EQ(vepu->VEPUMemRead({0, {0, 0}}, 1, 1, data, &done, 0), nubix::VEPU_STATUS_ArgNotSupported);
    // Two 4-byte units from 2^64 - 8: the first fits, the second would wrap.
    EXPECT_EQ(vepu->VEPUMemWrite({0, {1, UINT64_MAX - 7}}, 2, 4, data, &done, 0), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(vepu->VEPUMemWrite({0, {1, UINT64_MAX - 5}}, 2, 4, data, &done, 0), nubix::VEPU_STATUS_GeneralError);
    EXPECT_EQ(done, 1u);
    // Units that end exactly at the last address are the last ones: the access does not go on at address 0.
    model.memory.clear();
    EXPECT_EQ(vepu->VEPUMemWrite({0, {1, UINT64_MAX - 7}}, 3, 4, data, &done, 0), nubix::VEPU_STATUS_GeneralError);
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(vepu->VEPUMemRead({0, {1, UINT64_MAX - 1}}, 2, 2, data, &done, 0), nubix::VEPU_STATUS_GeneralError);
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(model.memory.count({1, 0}), 0u);
    engine.onSimulationThread([&] { target.reset(); });
}

TEST_F(VEPUTargetTest, ErrorTextIsHandedOutOnceAndKeptWhenCut) {
    char buffer[64];
    uint32_t length = 0;
    ASSERT_EQ(vepu->VEPUXfaceGetError(sizeof buffer, &length, buffer), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(vepu->VEPUXfaceGetError(0, &length, buffer), nubix::VEPU_STATUS_BufferSize);
    EXPECT_EQ(vepu->VEPUXfaceGetError(sizeof buffer, nullptr, buffer), nubix::VEPU_STATUS_IllegalArgument);

    uint64_t value = 0;
    readRegister(r0, value, 1);  // "register 1: string type not supported"
    ASSERT_EQ(vepu->VEPUXfaceGetError(5, &length, buffer), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(std::string(buffer), "regi");
    EXPECT_EQ(length, 5u);
    ASSERT_EQ(vepu->VEPUXfaceGetError(sizeof buffer, &length, buffer), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(std::string(buffer), "register 1: string type not supported");
    ASSERT_EQ(vepu->VEPUXfaceGetError(sizeof buffer, &length, buffer), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(length, 1u);

    // A text that fills the buffer exactly, terminator included, is whole: it is handed out once.
    readRegister(r0, value, 1);
    const std::string text = "register 1: string type not supported";
    ASSERT_EQ(vepu->VEPUXfaceGetError(static_cast<uint32_t>(text.size() + 1), &length, buffer), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(std::string(buffer), text);
    EXPECT_EQ(length, text.size() + 1);
    ASSERT_EQ(vepu->VEPUXfaceGetError(sizeof buffer, &length, buffer), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(std::string(buffer), "");
    EXPECT_EQ(length, 1u);
}

TEST_F(VEPUTargetTest, ParameterValuesAndErrors) {
    RecordingCallback callback;
    auto flags = RecordingCallback::all();
    vepu->VEPUXfaceAddCallback(&callback, flags.data());
    nubix::VEPUFactoryErrorMessage_t error;
    nubix::VEPUParameterValue_t values[2];
    values[0].parameterID = 1;
    values[0].dataType = nubix::VEPU_PARAM_STRING;
    nubix::copyToField(values[0].stringValue, "fast");
    values[1].parameterID = 77;
    EXPECT_EQ(vepu->VEPUSetParameters(2, values, &error), nubix::VEPU_STATUS_IllegalArgument);
    EXPECT_EQ(error.errorCode, 10u);
    EXPECT_EQ(error.erroneousParameterId, 77u);
    EXPECT_NE(std::string(error.message).find("invalid parameter ID 77 (note that"), std::string::npos);
    EXPECT_EQ(model.parameters["name"], "fast");
    EXPECT_EQ(callback.events(), std::vector<std::string>{"refresh 8"});

    values[0].parameterID = 0;
    values[0].dataType = nubix::VEPU_PARAM_INT;
    values[0].intValue = 1000;  // beyond the maximum of 100
    EXPECT_EQ(vepu->VEPUSetParameters(1, values, &error), nubix::VEPU_STATUS_IllegalArgument);
    EXPECT_EQ(error.errorCode, 9u);
    EXPECT_EQ(vepu->VEPUSetParameters(1, nullptr, &error), nubix::VEPU_STATUS_IllegalArgument);
    EXPECT_EQ(error.errorCode, 11u);

    uint32_t actual = 5;
    nubix::VEPUParameterValue_t read;
    read.parameterID = 0;  // "speed" is not set in the model
    EXPECT_EQ(vepu->VEPUGetParameterValues(1, &actual, &read), nubix::VEPU_STATUS_GeneralError);
    EXPECT_EQ(actual, 0u);
    EXPECT_EQ(lastError(), "error while getting parameter \"speed\"");
    model.parameters["speed"] = "fast";
    EXPECT_EQ(vepu->VEPUGetParameterValues(1, &actual, &read), nubix::VEPU_STATUS_GeneralError);
    EXPECT_EQ(lastError(), "parameter \"speed\": invalid value \"fast\"");
}

TEST_F(VEPUTargetTest, ShutDownEngineCancelsMarshalledCallsWithTargetBusy) {
    engine.shutDown();
    uint64_t value = 0;
    EXPECT_EQ(readRegister(r0, value), nubix::VEPU_STATUS_TargetBusy);
    uint8_t data[4];
    uint32_t done = 0;
    EXPECT_EQ(vepu->VEPUMemRead({0, {0, 0}}, 4, 1, data, &done, 0), nubix::VEPU_STATUS_TargetBusy);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(model.offThreadCalls.load(), 0);
}

class ThrowingModel : public TestModel {
public:
    bool read_register(uint32_t, uint8_t*) override { throw std::runtime_error("model exploded"); }
};

TEST(VEPUTargetMarshalling, ModelExceptionBecomesGeneralErrorWithItsText) {
    TestEngine engine;
    DebugLayer layer(engine);
    ThrowingModel model;
    std::unique_ptr<dov_vepu_target> target;
    uint32_t reg = 0;
    engine.onSimulationThread([&] {
        target = std::make_unique<dov_vepu_target>("T", "thrower", "c", "1");
        reg = target->add_register("r", "", 32, DOV_DEBUG_ACCESS_READ_WRITE);
        target->set_registers_if(&model);
    });
    nubix::VEPUReg_t record;
    record.regNumber = reg;
    uint32_t done = 0;
    EXPECT_EQ(target->get_vepu()->VEPURegRead(1, &record, &done, 0), nubix::VEPU_STATUS_GeneralError);
    char text[64];
    uint32_t length = 0;
    target->get_vepu()->VEPUXfaceGetError(sizeof text, &length, text);
    EXPECT_EQ(std::string(text), "model exploded");
    engine.onSimulationThread([&] { target.reset(); });
}

TEST_F(VEPUTargetTest, CallbacksMayRemoveThemselvesAndOthersAndWriteRegisters) {
    RecordingCallback selfRemoving;
    RecordingCallback writer;
    RecordingCallback other;
    auto flags = RecordingCallback::all();
    RecordingCallback victim;
    selfRemoving.hook = [&](const std::string&) {
        vepu->VEPUXfaceRemoveCallback(&selfRemoving);
        vepu->VEPUXfaceRemoveCallback(&victim);
    };
    int writes = 0;
    writer.hook = [&](const std::string&) {
        if (++writes == 1) {
            writeRegister(r0, 7);  // notifies again, from inside the notification
        }
    };
    vepu->VEPUXfaceAddCallback(&selfRemoving, flags.data());
    vepu->VEPUXfaceAddCallback(&writer, flags.data());
    vepu->VEPUXfaceAddCallback(&other, flags.data());
    vepu->VEPUXfaceAddCallback(&victim, flags.data());
    ASSERT_EQ(writeRegister(r0, 1), nubix::VEPU_STATUS_OK);
    EXPECT_TRUE(victim.events().empty());
    EXPECT_EQ(selfRemoving.events().size(), 1u);
    EXPECT_EQ(writer.events().size(), 2u);
    EXPECT_EQ(other.events().size(), 2u);
    EXPECT_EQ(model.registerValue(r0), 7u);
}

TEST_F(VEPUTargetTest, VEPUOutlivesItsModel) {
    RecordingCallback callback;
    auto flags = RecordingCallback::all();
    vepu->VEPUXfaceAddCallback(&callback, flags.data());
    auto* disassembler = vepu->VEPUGetDisassembler();
    ASSERT_NE(disassembler, nullptr);
    engine.onSimulationThread([&] { target.reset(); });
    EXPECT_FALSE(layer->targetManager().isRegistered("sys.cpu0"));

    uint64_t value = 0;
    EXPECT_EQ(readRegister(r0, value), nubix::VEPU_STATUS_CmdNotSupported);
    EXPECT_EQ(writeRegister(r0, 1), nubix::VEPU_STATUS_CmdNotSupported);
    uint8_t data[4];
    uint32_t done = 0;
    EXPECT_EQ(vepu->VEPUMemRead({0, {0, 0}}, 4, 1, data, &done, 0), nubix::VEPU_STATUS_CmdNotSupported);
    EXPECT_EQ(vepu->VEPUGetDisassembler(), nullptr);
    nubix::VEPULocation_t next;
    EXPECT_EQ(disassembler->GetDisassembly(nullptr, {0, 0}, next, 0, 1), nubix::VEPU_DISASSEMBLER_STATUS_ERROR);
    EXPECT_EQ(vepu->VEPUXfaceAddCallback(&callback, flags.data()), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(writeRegister(r0, 1), nubix::VEPU_STATUS_CmdNotSupported);
    uint32_t actual = 0;
    nubix::VEPURegInfo_t regs[16];
    EXPECT_EQ(vepu->VEPURegGetMap(nubix::VEPU_REG_ALLGROUPS, 0, 16, &actual, regs), nubix::VEPU_STATUS_OK);
    EXPECT_GT(actual, 1u);
    EXPECT_TRUE(callback.events().empty());
    EXPECT_EQ(model.offThreadCalls.load(), 0);
}

TEST(VEPUTargetLifetime, TargetThatOutlivesTheEngineLeavesTheHost) {
    TestEngine engine;
    auto layer = std::make_unique<DebugLayer>(engine);
    std::unique_ptr<dov_vepu_target> target;
    engine.onSimulationThread([&] { target = std::make_unique<dov_vepu_target>("T", "late", "c", "1"); });
    EXPECT_EQ(engine.host().callbacks().size(), 1u);
    layer.reset();
    engine.onSimulationThread([&] { target.reset(); });
    EXPECT_TRUE(engine.host().callbacks().empty());
}

}  // namespace
}  // namespace dov::test
