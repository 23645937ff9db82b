#include "interfaces/nubix/VEPURecords.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "interfaces/nubix/VEPUTextField.h"

namespace nubix {
namespace {

// One field of a record as peers and the call log see it: where it lies, how wide it is, and its default.
struct Field {
    const char* name;
    size_t offset;
    size_t size;
    size_t expectedSize;
    uint8_t defaultByte;
};

#define FIELD(Record, member, width)                                        \
    Field {                                                                 \
#member, offsetof(Record, member), sizeof(Record::member), width, 0 \
    }
#define FIELD_DEFAULT(Record, member, width, byte)                             \
    Field {                                                                    \
#member, offsetof(Record, member), sizeof(Record::member), width, byte \
    }

constexpr size_t kText = VEPU_TEXT_FIELD_SIZE;

struct RecordLayout {
    const char* name;
    size_t size;
    std::vector<Field> fields;  // in declaration order
    void (*constructDefault)(void*);
};

template <class Record>
void constructDefault(void* storage) {
    new (storage) Record();
}

template <class Record>
RecordLayout layout(const char* name, std::vector<Field> fields) {
    static_assert(std::is_trivially_copyable_v<Record>);
    static_assert(std::is_standard_layout_v<Record>);
    return {name, sizeof(Record), std::move(fields), &constructDefault<Record>};
}

std::vector<RecordLayout> layouts() {
    using TI = VEPUTargetInfo_t;
    using TF = VEPUTargetFeatures_t;
    using PI = VEPUParameterInfo_t;
    using PV = VEPUParameterValue_t;
    using FE = VEPUFactoryErrorMessage_t;
    using RG = VEPURegGroup_t;
    using RI = VEPURegInfo_t;
    using RV = VEPUReg_t;
    using MS = VEPUMemSpaceInfo_t;
    using MB = VEPUMemBlockInfo_t;
    using BR = VEPUBptRequest_t;
    return {
        layout<TI>(
            "VEPUTargetInfo_t",
            {FIELD(TI, id, 4), FIELD(TI, targetName, kText), FIELD(TI, instanceName, kText), FIELD(TI, version, kText),
             FIELD(TI, description, kText), FIELD(TI, componentType, kText), FIELD(TI, numberOfParameters, 4),
             FIELD(TI, executesSoftware, 1), FIELD(TI, isHardwareModel, 4), FIELD(TI, systemName, kText),
             FIELD(TI, systemID, 4), FIELD(TI, systemDescription, kText), FIELD(TI, canRunInBackground, 1)}),
        layout<TF>("VEPUTargetFeatures_t",
                   {FIELD(TF, targetName, kText), FIELD(TF, targetVersion, kText), FIELD(TF, nrBreakpointsAvailable, 4),
                    FIELD(TF, fOverlaySupportAvailable, 1), FIELD(TF, fProfilingAvailable, 1),
                    FIELD(TF, nrResetLevels, 4), FIELD(TF, nrExecModes, 4), FIELD(TF, nrExceptions, 4),
                    FIELD(TF, nrMemSpaces, 4), FIELD(TF, nrRegisterGroups, 4), FIELD(TF, nrPipeStages, 4),
                    FIELD(TF, nPCRegNum, 4), FIELD(TF, handledBreakpoints, 2), FIELD(TF, nrOfHWThreads, 4),
                    FIELD(TF, nExtendedTargetFeaturesRegNumValid, 1), FIELD(TF, nExtendedTargetFeaturesRegNum, 4),
                    FIELD(TF, canonicalRegisterDescription, kText), FIELD(TF, canonicalMemoryDescription, kText),
                    FIELD(TF, canCompleteMultipleInstructionsPerCycle, 1)}),
        layout<PI>("VEPUParameterInfo_t",
                   {FIELD(PI, id, 4), FIELD(PI, name, kText), FIELD(PI, dataType, 4), FIELD(PI, description, kText),
                    FIELD(PI, isRunTime, 4), FIELD(PI, minValue, 8), FIELD(PI, maxValue, 8), FIELD(PI, defaultValue, 8),
                    FIELD(PI, defaultString, kText)}),
        layout<PV>("VEPUParameterValue_t", {FIELD(PV, parameterID, 4), FIELD(PV, dataType, 4), FIELD(PV, intValue, 8),
                                            FIELD(PV, stringValue, kText)}),
        layout<FE>("VEPUFactoryErrorMessage_t", {FIELD(FE, errorCode, 4), FIELD(FE, erroneousParameterId, 4),
                                                 FIELD(FE, message, 16384), FIELD(FE, severity, 4)}),
        layout<RG>("VEPURegGroup_t", {FIELD(RG, groupID, 4), FIELD(RG, description, kText),
                                      FIELD(RG, numRegsInGroup, 4), FIELD(RG, name, kText), FIELD(RG, isPseudo, 1)}),
        layout<RI>("VEPURegInfo_t",
                   {FIELD(RI, name, kText), FIELD(RI, description, kText), FIELD(RI, regNumber, 4),
                    FIELD(RI, bitsWide, 4), FIELD(RI, hasSideEffects, 4), FIELD(RI, details.type, 4),
                    FIELD(RI, details.count, 4), FIELD(RI, display, 4), FIELD(RI, numSymbols, 4),
                    FIELD(RI, symbols, sizeof(void*)), FIELD(RI, fpFormat, kText), FIELD(RI, lsbOffset, 4),
                    FIELD(RI, dwarfIndex, 4), FIELD(RI, isProfiled, 1), FIELD(RI, isPipeStageField, 1),
                    FIELD(RI, threadID, 4), FIELD(RI, attribute, 4), FIELD(RI, canonicalRegisterNumber, 4)}),
        layout<RV>("VEPUReg_t", {FIELD(RV, regNumber, 4), FIELD(RV, bytes, 16), FIELD(RV, offset128, 2),
                                 FIELD(RV, isUndefined, 1), FIELD(RV, attribute, 4)}),
        layout<MS>("VEPUMemSpaceInfo_t",
                   {FIELD(MS, memSpaceName, kText), FIELD(MS, description, kText), FIELD(MS, memSpaceId, 4),
                    FIELD(MS, bitsPerMau, 4), FIELD(MS, maxAddress, 8), FIELD(MS, nrMemBlocks, 4),
                    FIELD(MS, isProgramMemory, 4), FIELD(MS, minAddress, 8), FIELD(MS, isVirtualMemory, 4),
                    FIELD(MS, isCache, 4), FIELD(MS, endianness, 1), FIELD(MS, invariance, 1),
                    FIELD(MS, dwarfMemSpaceId, 4), FIELD(MS, canonicalMemoryNumber, 4)}),
        layout<MB>(
            "VEPUMemBlockInfo_t",
            {FIELD(MB, name, kText), FIELD(MB, description, kText), FIELD(MB, id, 2), FIELD(MB, parentID, 2),
             FIELD(MB, startAddr, 8), FIELD(MB, endAddr, 8), FIELD(MB, cyclesToAccess, 4), FIELD(MB, readWrite, 4),
             FIELD(MB, supportedMultiplesOfMAU, 128), FIELD(MB, endianness, 1), FIELD(MB, invariance, 1)}),
        layout<BR>("VEPUBptRequest_t",
                   {FIELD(BR, address.overlay, 4), FIELD(BR, address.location.spaceId, 4),
                    FIELD(BR, address.location.address, 8), FIELD(BR, sizeOfAddressRange, 8), FIELD(BR, enabled, 4),
                    FIELD(BR, conditions, kText), FIELD_DEFAULT(BR, useFormalCondition, 1, 1),
                    FIELD(BR, formalCondition.conditionOperator, 4), FIELD(BR, formalCondition.comparisonValue, 8),
                    FIELD(BR, formalCondition.threadID, 4), FIELD(BR, formalCondition.ignoreCount, 4),
                    FIELD(BR, formalCondition.bitwidth, 4), FIELD(BR, type, 4), FIELD(BR, regNumber, 4),
                    FIELD(BR, temporary, 4), FIELD(BR, triggerType, 1), FIELD(BR, continueExecution, 4)}),
        layout<VEPUBptInfo_t>("VEPUBptInfo_t", {FIELD(VEPUBptInfo_t, bptNumber, 4),
                                                FIELD_DEFAULT(VEPUBptInfo_t, bptInfo.useFormalCondition, 1, 1)}),
        layout<VEPUCacheInfo_t>("VEPUCacheInfo_t",
                                {FIELD(VEPUCacheInfo_t, cacheLineSize, 2), FIELD(VEPUCacheInfo_t, cacheTagBits, 2),
                                 FIELD(VEPUCacheInfo_t, associativity, 2), FIELD(VEPUCacheInfo_t, writeThrough, 1)}),
        layout<VEPUException_t>("VEPUException_t",
                                {FIELD(VEPUException_t, number, 4), FIELD(VEPUException_t, name, kText),
                                 FIELD(VEPUException_t, vector.spaceId, 4), FIELD(VEPUException_t, vector.address, 8)}),
        layout<VEPUPipeStage_t>("VEPUPipeStage_t", {FIELD(VEPUPipeStage_t, id, 4), FIELD(VEPUPipeStage_t, name, kText),
                                                    FIELD(VEPUPipeStage_t, stageInfo, 4),
                                                    FIELD(VEPUPipeStage_t, contentInfoRegisterId, 4)}),
        layout<VEPUSimulationInfo_t>("VEPUSimulationInfo_t",
                                     {FIELD(VEPUSimulationInfo_t, id, 4), FIELD(VEPUSimulationInfo_t, name, kText),
                                      FIELD(VEPUSimulationInfo_t, description, kText)}),
        layout<VEPUProfileSetup_t>("VEPUProfileSetup_t",
                                   {FIELD(VEPUProfileSetup_t, kind, 4), FIELD(VEPUProfileSetup_t, spaceId, 4),
                                    FIELD(VEPUProfileSetup_t, flags, 4), FIELD(VEPUProfileSetup_t, start, 8),
                                    FIELD(VEPUProfileSetup_t, end, 8)}),
        layout<VEPUProfileTraceEntry_t>(
            "VEPUProfileTraceEntry_t",
            {FIELD(VEPUProfileTraceEntry_t, kind, 4), FIELD(VEPUProfileTraceEntry_t, location.spaceId, 4),
             FIELD(VEPUProfileTraceEntry_t, location.address, 8), FIELD(VEPUProfileTraceEntry_t, value, 4)}),
        layout<VEPUInstructionResult_t>(
            "VEPUInstructionResult_t",
            {FIELD(VEPUInstructionResult_t, id, 4), FIELD(VEPUInstructionResult_t, name, kText),
             FIELD(VEPUInstructionResult_t, description, kText), FIELD(VEPUInstructionResult_t, count, 8)}),
    };
}

#undef FIELD
#undef FIELD_DEFAULT

// Fields keep their declared order and widths, and a default record holds zeros (useFormalCondition: 1), whatever
// the memory held before.
TEST(VEPURecords, FieldsHaveTheirOrderWidthsAndDefaults) {
    for (const RecordLayout& record : layouts()) {
        SCOPED_TRACE(record.name);
        std::vector<unsigned char> storage(record.size + alignof(std::max_align_t));
        void* place = storage.data() + (alignof(std::max_align_t) -
                                        reinterpret_cast<uintptr_t>(storage.data()) % alignof(std::max_align_t)) %
                                           alignof(std::max_align_t);
        std::memset(place, 0xA5, record.size);
        record.constructDefault(place);
        const auto* bytes = static_cast<const unsigned char*>(place);

        size_t previousEnd = 0;
        for (const Field& field : record.fields) {
            SCOPED_TRACE(field.name);
            EXPECT_EQ(field.size, field.expectedSize);
            EXPECT_GE(field.offset, previousEnd);
            EXPECT_LE(field.offset + field.size, record.size);
            previousEnd = field.offset + field.size;
            for (size_t i = 0; i < field.size; ++i) {
                ASSERT_EQ(bytes[field.offset + i], i == 0 ? field.defaultByte : 0) << "byte " << i;
            }
        }
    }
}

TEST(VEPURecords, SizesThatPeersRelyOn) {
    EXPECT_EQ(sizeof(VEPUParameterInfo_t), 3112u);
    EXPECT_EQ(sizeof(VEPUFactoryErrorMessage_t), 16396u);
    EXPECT_EQ(sizeof(VEPURegisterHazard_t), 2064u);
    EXPECT_EQ(sizeof(VEPUCacheInfo_t), 8u);
}

TEST(VEPURecords, FactoriesCutLongTextsAndTreatNullAsEmpty) {
    const std::string fits(1023, 'a');
    const std::string tooLong(1024, 'b');
    const std::string muchTooLong(5000, 'c');
    VEPUTargetInfo_t info(7, fits.c_str(), tooLong.c_str(), muchTooLong.c_str(), nullptr, "", 3, true, 2, "sys", 9,
                          "desc", false);
    EXPECT_EQ(info.id, 7u);
    EXPECT_EQ(fieldText(info.targetName), fits);
    EXPECT_EQ(fieldText(info.instanceName), tooLong.substr(0, 1023));
    EXPECT_EQ(info.instanceName[1023], '\0');
    EXPECT_EQ(fieldText(info.version), muchTooLong.substr(0, 1023));
    EXPECT_EQ(fieldText(info.description), "");
    EXPECT_EQ(fieldText(info.componentType), "");
    EXPECT_EQ(info.numberOfParameters, 3u);
    EXPECT_EQ(info.executesSoftware, 1);
    EXPECT_EQ(info.isHardwareModel, 2u);
    EXPECT_EQ(fieldText(info.systemName), "sys");
    EXPECT_EQ(info.systemID, 9u);
    EXPECT_EQ(fieldText(info.systemDescription), "desc");
    EXPECT_EQ(info.canRunInBackground, 0);
}

TEST(VEPURecords, TargetFeaturesMarkTheExtendedRegisterValidUnlessMinusOne) {
    struct Case {
        int32_t regNum;
        uint8_t valid;
        uint32_t stored;
    };
    for (const Case c : {Case{-1, 0, 0xFFFFFFFF}, Case{0, 1, 0}, Case{17, 1, 17}}) {
        SCOPED_TRACE(c.regNum);
        VEPUTargetFeatures_t features("core", "1.0", 4, true, false, 1, 2, 3, 4, 5, 6, 7, 0x3, 8, c.regNum, "regs",
                                      nullptr, true);
        EXPECT_EQ(features.nExtendedTargetFeaturesRegNumValid, c.valid);
        EXPECT_EQ(features.nExtendedTargetFeaturesRegNum, c.stored);
        EXPECT_EQ(fieldText(features.targetName), "core");
        EXPECT_EQ(features.nrBreakpointsAvailable, 4u);
        EXPECT_EQ(features.fOverlaySupportAvailable, 1);
        EXPECT_EQ(features.nrPipeStages, 6u);
        EXPECT_EQ(features.nPCRegNum, 7u);
        EXPECT_EQ(features.handledBreakpoints, 0x3);
        EXPECT_EQ(features.nrOfHWThreads, 8u);
        EXPECT_EQ(fieldText(features.canonicalRegisterDescription), "regs");
        EXPECT_EQ(fieldText(features.canonicalMemoryDescription), "");
        EXPECT_EQ(features.canCompleteMultipleInstructionsPerCycle, 1);
    }
}

TEST(VEPURecords, MemoryBlockCopiesAllMultiplesOrNone) {
    const VEPUMemBlockInfo_t none("ram", nullptr, 1, 2, 0x1000, 0x1FFF, 3, VEPU_MEM_ReadWrite, nullptr, 1, 0);
    for (uint32_t value : none.supportedMultiplesOfMAU) {
        EXPECT_EQ(value, 0u);
    }
    uint32_t multiples[VEPU_MAU_MULTIPLES_COUNT];
    for (uint32_t i = 0; i < VEPU_MAU_MULTIPLES_COUNT; ++i) {
        multiples[i] = i + 1;
    }
    const VEPUMemBlockInfo_t some("ram", "main", 1, 2, 0x1000, 0x1FFF, 3, VEPU_MEM_ReadOnly, multiples, 1, 0);
    EXPECT_EQ(std::memcmp(some.supportedMultiplesOfMAU, multiples, sizeof multiples), 0);
    EXPECT_EQ(some.parentID, 2);
    EXPECT_EQ(some.endAddr, 0x1FFFu);
    EXPECT_EQ(some.readWrite, VEPU_MEM_ReadOnly);
    EXPECT_EQ(some.endianness, 1);
}

TEST(VEPURecords, RegisterFactoriesSplitDetailsAndKeepSymbols) {
    static const char* const kSymbols[] = {"OFF", "ON"};
    const uint64_t details = (uint64_t{5} << 32) | VEPU_REGTYPE_Compound;
    const VEPURegInfo_t reg("CTRL", "control", 12, 32, 1, details, VEPU_REGTYPE_SYMBOL, "ieee", 2, kSymbols, 4, 99,
                            true, false, 3, VEPU_REG_READ_ONLY, 44);
    EXPECT_EQ(reg.details.type, VEPU_REGTYPE_Compound);
    EXPECT_EQ(reg.details.count, 5u);
    EXPECT_EQ(reg.numSymbols, 2u);
    EXPECT_EQ(reg.symbols, kSymbols);
    EXPECT_EQ(fieldText(reg.fpFormat), "ieee");
    EXPECT_EQ(reg.lsbOffset, 4u);
    EXPECT_EQ(reg.dwarfIndex, 99u);
    EXPECT_EQ(reg.isProfiled, 1);
    EXPECT_EQ(reg.isPipeStageField, 0);
    EXPECT_EQ(reg.attribute, VEPU_REG_READ_ONLY);
    EXPECT_EQ(reg.canonicalRegisterNumber, 44u);

    const VEPURegGroup_t group(3, "core registers", 16, "Core", true);
    EXPECT_EQ(fieldText(group.description), "core registers");
    EXPECT_EQ(fieldText(group.name), "Core");
    EXPECT_EQ(group.numRegsInGroup, 16u);
    EXPECT_EQ(group.isPseudo, 1);
}

TEST(VEPURecords, ParameterAndBreakpointFactoriesKeepEveryField) {
    const VEPUParameterInfo_t info(4, "period", VEPU_PARAM_INT, "ticks", 1, -5, INT64_MAX, -1, "-1");
    EXPECT_EQ(info.minValue, -5);
    EXPECT_EQ(info.maxValue, INT64_MAX);
    EXPECT_EQ(info.defaultValue, -1);
    EXPECT_EQ(fieldText(info.defaultString), "-1");

    const VEPUParameterValue_t value(VEPU_PARAMETER_LIST_END, VEPU_PARAM_STRING, 0, "text");
    EXPECT_EQ(value.parameterID, 0xFFFFFFFFu);
    EXPECT_EQ(fieldText(value.stringValue), "text");

    VEPUBptCondition_t condition;
    condition.conditionOperator = VEPU_BPT_COND_THREAD;
    condition.threadID = 2;
    const VEPUBptRequest_t request(VEPUAddress_t{0, {1, 0x8000}}, 4, 1, nullptr, false, condition, VEPU_BPT_MEMORY, 0,
                                   1, VEPU_BPT_TRIGGER_ON_WRITE, 1);
    EXPECT_EQ(request.address.location.address, 0x8000u);
    EXPECT_EQ(request.useFormalCondition, 0);
    EXPECT_EQ(request.formalCondition.conditionOperator, 0x80000000u);
    EXPECT_EQ(request.type, VEPU_BPT_MEMORY);
    EXPECT_EQ(request.triggerType, VEPU_BPT_TRIGGER_ON_WRITE);
    EXPECT_EQ(request.continueExecution, 1u);
    EXPECT_EQ(fieldText(request.conditions), "");
}

}  // namespace
}  // namespace nubix
