#include "remote/VEPUMarshaller.h"

#include <array>
#include <cstring>

#include "interfaces/nubix/VEPUBreakpointRecords.h"
#include "interfaces/nubix/VEPUExecutionRecords.h"
#include "interfaces/nubix/VEPUMemoryRecords.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPUProfilingRecords.h"
#include "interfaces/nubix/VEPURegisterRecords.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "interfaces/nubix/VEPUTextField.h"

namespace nubix {

namespace {

constexpr size_t kRecordTextMax = VEPU_TEXT_FIELD_SIZE - 1;
constexpr size_t kOldConditionBytes = 256;
constexpr uint32_t kRegDisplayFloat = 4;
constexpr uint32_t kRegDisplaySymbol = 5;
constexpr uint32_t kRegTypeCompound = 1;

struct IdName {
    uint32_t id;
    const char* name;
};

constexpr IdName kCallNames[] = {
    {0, "JQDI_XFACE_ADDREF"},
    {1, "JQDI_XFACE_RELEASE"},
    {2, "JQDI_XFACE_GETFEATURES"},
    {3, "JQDI_XFACE_GETERROR"},
    {4, "JQDI_XFACE_ADDCALLBACK"},
    {5, "JQDI_XFACE_REMOVECALLBACK"},
    {6, "JQDI_XFACE_BYPASS"},
    {7, "JQDI_BPT_GETLIST"},
    {8, "JQDI_BPT_SET"},
    {9, "JQDI_BPT_CLEAR"},
    {10, "JQDI_BPT_CONFIGURE"},
    {11, "JQDI_EXEC_GETMODES"},
    {12, "JQDI_EXEC_GETRESETLEVELS"},
    {13, "JQDI_EXEC_SETMODE"},
    {14, "JQDI_EXEC_GETMODE"},
    {15, "JQDI_EXEC_SINGLESTEP"},
    {16, "JQDI_EXEC_RESET"},
    {17, "JQDI_EXEC_CONTINUE"},
    {18, "JQDI_EXEC_STOP"},
    {19, "JQDI_EXEC_GETEXCEPTIONS"},
    {20, "JQDI_EXEC_ASSERTEXCEPTION"},
    {21, "JQDI_EXEC_GETPIPESTAGES"},
    {22, "JQDI_MEM_GETSPACES"},
    {23, "JQDI_MEM_GETBLOCKS"},
    {24, "JQDI_MEM_WRITE"},
    {25, "JQDI_MEM_READ"},
    {26, "JQDI_MEM_GETOVERLAYS"},
    {27, "JQDI_REG_GETGROUPS"},
    {28, "JQDI_REG_GETMAP"},
    {29, "JQDI_REG_GETCOMPOUND"},
    {30, "JQDI_REG_WRITE"},
    {31, "JQDI_REG_READ"},
    {32, "JQDI_PROFILE_SETUP"},
    {33, "JQDI_PROFILE_CONTROL"},
    {34, "JQDI_PROFILE_TRACECONTROL"},
    {35, "JQDI_PROFILE_GETEXECUTION"},
    {36, "JQDI_PROFILE_GETMEMORY"},
    {37, "JQDI_PROFILE_GETTRACE"},
    {98, "JQDI_CACHE_GETINFO"},
    {99, "JQDI_CACHE_READ"},
    {100, "JQDI_CACHE_WRITE"},
    {102, "JQDI_GET_PARAMETERS"},
    {103, "JQDI_SET_PARAMETERS"},
    {104, "JQDI_SEMI_HOSTING_GET_INPUT_CHANNELS"},
    {105, "JQDI_SEMI_HOSTING_SEND_INPUT"},
    {106, "JQDI_CONSOLE_GET_CHANNELS"},
    {107, "JQDI_CONSOLE_NOTIFY_INPUT"},
    {108, "JQDI_EXEC_TO"},
    {109, "JQDI_EXEC_WHILE"},
    {110, "JQDI_EXEC_GET_PIPE_STAGE_FIELDS"},
    {111, "JQDI_EXEC_SET_APPLICATION"},
    {112, "JQDI_EXEC_SET_APPLICATION_PARAMETERS"},
    {113, "JQDI_EXEC_GET_INSTRUCTION_COUNT"},
    {114, "JQDI_EXEC_GET_CYCLE_COUNT"},
    {115, "JQDI_GET_PC"},
    {116, "JQDI_GET_PC2"},
    {117, "JQDI_VIRTUAL_TO_PHYSICAL"},
    {118, "JQDI_PHYSICAL_TO_VIRTUAL"},
    {119, "JQDI_PROFILE_GET_REG_ACCESSES"},
    {120, "JQDI_PROFILE_SET_REG_ACCESSES"},
    {121, "JQDI_PROFILE_GET_MEM_ACCESSES"},
    {122, "JQDI_PROFILE_SET_MEM_ACCESSES"},
    {123, "JQDI_PROFILE_GET_ADDR_EXECUTION_FREQUENCY"},
    {124, "JQDI_PROFILE_SET_ADDR_EXECUTION_FREQUENCY"},
    {125, "JQDI_GET_NUMBER_OF_INSTRUCTIONS"},
    {126, "JQDI_PROFILE_INIT_INSTRUCTION_RESULT_ARRAY"},
    {127, "JQDI_PROFILE_GET_INSTRUCTION_EXECUTION_FREQUENCY"},
    {128, "JQDI_PROFILE_SET_INSTRUCTION_EXECUTION_FREQUENCY"},
    {129, "JQDI_GET_DISASSEMBLER"},
    {138, "VEPU_BPT_READ"},
    {139, "VEPU_EXEC_GET_LOADED_APPLICATIONS"},
    {140, "VEPU_EXEC_LOAD_APPLICATION"},
    {141, "VEPU_EXEC_UNLOAD_APPLICATION"},
    {142, "VEPU_GET_COMMITED_PCS"},
    {143, "VEPU_GET_PARAMETER_INFO"},
    {144, "VEPU_GET_PARAMETER_VALUES"},
    {145, "VEPU_GET_TARGET_INFO"},
    {146, "VEPU_VEPURegisterProfileResourceAccess"},
    {147, "VEPUUnregisterProfileResourceAccess"},
    {148, "VEPUProfileRegisterCallBack"},
    {149, "VEPUProfileUnregisterCallBack"},
    {150, "VEPUPROFILINGCBS_profileResourceAccess"},
    {151, "VEPUPROFILINGCBS_profileRegisterHazard"},
    {152, "VEPUDISASM_GetType"},
    {153, "VEPUDISASM_GetModeCount"},
    {154, "VEPUDISASM_GetModeNames"},
    {155, "VEPUDISASM_GetCurrentMode"},
    {156, "VEPUDISASM_GetSourceReferenceForAddress"},
    {157, "VEPUDISASM_GetAddressForSourceReference"},
    {158, "VEPUDISASM_GetDisassembly"},
    {159, "VEPUDISASM_GetInstructionType"},
    {160, "VPX_XFACE_CONNECT"},
    {161, "VEPU_SHUTDOWN"},
    {162, "VEPUBroker_GetSimulationInfos"},
    {163, "VEPUBroker_SelectSimulation"},
    {164, "VEPUSimulation_GetTargetInfos"},
    {165, "VEPUSimulation_Release"},
    {166, "VEPUErrorCallback_Error"},
    {167, "VEPUSimulationCallback_simMessage"},
    {168, "VEPUSimulationCallback_simShutdown"},
    {169, "VEPUSimulationCallback_simKilled"},
    {170, "VEPUSimulationFactory_GetParameterInfos"},
    {171, "VEPUSimulationFactory_Instantiate"},
};

constexpr const char* kCallbackNames[] = {
    "VEPU_CB_AppliOpen",
    "VEPU_CB_AppliInput",
    "VEPU_CB_AppliOutput",
    "VEPU_CB_AppliClose",
    "VEPU_CB_String",
    "VEPU_CB_ModeChange",
    "VEPU_CB_Reset",
    "VEPU_CB_CycleTick",
    "VEPU_CB_KillInterface",
    "VEPU_CB_Bypass",
    "VEPU_CB_LookupSymbol",
    "VEPU_CB_DisasmNotifyModeChange",
    "VEPU_CB_DisasmNotifyFileChange",
    "VEPU_CB_Refresh",
    "VEPU_CB_ProfileResourceAccess",
    "VEPU_CB_ProfileRegisterHazard",
};

// The call names indexed by id, built once from the table above.
const std::array<const char*, 172>& callNameIndex() {
    static const std::array<const char*, 172> index = [] {
        std::array<const char*, 172> a{};
        for (const IdName& entry : kCallNames) {
            a[entry.id] = entry.name;
        }
        return a;
    }();
    return index;
}

// A text written into a raw field of size bytes: the text, its NUL and zeros up to the end.
void writeRawText(WireWriter& w, std::string_view text, size_t size) {
    const size_t n = std::min(text.size(), size - 1);
    w.bytes(text.data(), n);
    w.zeros(size - n);
}

void readTextInto(std::string_view text, char* field, size_t size) {
    copyToField(field, size, text);
}

}  // namespace

std::string_view recordText(const char* field, size_t size) {
    return fieldText(field, size).substr(0, kRecordTextMax);
}

void VEPUMarshaller::setVersion(uint32_t version) {
    version_ = version;
    limit_ = version < kVersion7_0 ? 64 : 1024;
}

const char* VEPUMarshaller::name(uint32_t type, uint32_t id) {
    if (type == 0) {
        const auto& index = callNameIndex();
        return id < index.size() && index[id] != nullptr ? index[id] : "Unknown Call";
    }
    if (type == 1 || type == 2) {
        return id < std::size(kCallbackNames) ? kCallbackNames[id] : "Unknown Call";
    }
    return "Unknown Call Type";
}

const char* VEPUMarshaller::messageName(std::span<const uint8_t> message) {
    if (wordAt(message, 0) == 3) {
        return name(wordAt(message, 2), wordAt(message, 3));
    }
    return name(wordAt(message, 0), wordAt(message, 1));
}

void VEPUMarshaller::writeAddr(WireWriter& w, uint64_t v) const {
    if (version_ == kVersion2_0) {
        w.u32(static_cast<uint32_t>(v));
    } else {
        w.u64(v);
    }
}

bool VEPUMarshaller::readAddr(WireReader& r, uint64_t& v) const {
    if (version_ == kVersion2_0) {
        uint32_t low = 0;
        if (!r.u32(low)) {
            return false;
        }
        v = low;
        return true;
    }
    return r.u64(v);
}

void VEPUMarshaller::writeU32From6(WireWriter& w, uint32_t v) const {
    if (version_ >= kVersion6_0) {
        w.u32(v);
    }
}

void VEPUMarshaller::readU32From6(WireReader& r, uint32_t& v) const {
    if (version_ >= kVersion6_0) {
        r.u32(v);
    }
}

void VEPUMarshaller::writeU32From7(WireWriter& w, uint32_t v) const {
    if (version_ >= kVersion7_0) {
        w.u32(v);
    }
}

void VEPUMarshaller::write(WireWriter& w, const VEPULocation_t& v) const {
    w.u32(v.spaceId);
    writeAddr(w, v.address);
}

void VEPUMarshaller::read(WireReader& r, VEPULocation_t& v) const {
    r.u32(v.spaceId);
    readAddr(r, v.address);
}

void VEPUMarshaller::write(WireWriter& w, const VEPUAddress_t& v) const {
    w.u32(v.overlay);
    write(w, v.location);
}

void VEPUMarshaller::read(WireReader& r, VEPUAddress_t& v) const {
    r.u32(v.overlay);
    read(r, v.location);
}

void VEPUMarshaller::write(WireWriter& w, const VEPUBptRequest_t& v) const {
    const std::string_view conditions = recordText(v.conditions);
    write(w, v.address);
    if (version_ < kVersion6_0) {
        w.u32(v.enabled);
        // The old layout carries the first bytes of the field as they are: zeros after the text.
        const size_t n = std::min(conditions.size(), kOldConditionBytes);
        w.bytes(conditions.data(), n);
        w.zeros(kOldConditionBytes - n);
        if (version_ > kVersion2_0) {
            w.u32(v.type);
            w.u32(v.regNumber);
            w.u32(v.temporary);
        }
        return;
    }
    writeAddr(w, v.sizeOfAddressRange);
    w.u32(v.enabled);
    writeRawText(w, conditions, VEPU_TEXT_FIELD_SIZE);
    w.u8(v.useFormalCondition);
    w.u32(v.formalCondition.conditionOperator);
    writeAddr(w, v.formalCondition.comparisonValue);
    w.u32(v.formalCondition.threadID);
    w.u32(v.formalCondition.ignoreCount);
    if (version_ >= kVersion7_0) {
        w.u32(v.formalCondition.bitwidth);
    }
    w.u32(v.type);
    w.u32(v.regNumber);
    w.u32(v.temporary);
    w.u8(v.triggerType);
    w.u32(v.continueExecution);
}

void VEPUMarshaller::read(WireReader& r, VEPUBptRequest_t& v) const {
    read(r, v.address);
    if (version_ < kVersion6_0) {
        r.u32(v.enabled);
        r.bytes(v.conditions, kOldConditionBytes);
        if (version_ > kVersion2_0) {
            r.u32(v.type);
            r.u32(v.regNumber);
            r.u32(v.temporary);
        }
    } else {
        readAddr(r, v.sizeOfAddressRange);
        r.u32(v.enabled);
        r.bytes(v.conditions, VEPU_TEXT_FIELD_SIZE);
        r.u8(v.useFormalCondition);
        r.u32(v.formalCondition.conditionOperator);
        readAddr(r, v.formalCondition.comparisonValue);
        r.u32(v.formalCondition.threadID);
        r.u32(v.formalCondition.ignoreCount);
        if (version_ >= kVersion7_0) {
            r.u32(v.formalCondition.bitwidth);
        }
        r.u32(v.type);
        r.u32(v.regNumber);
        r.u32(v.temporary);
        r.u8(v.triggerType);
        r.u32(v.continueExecution);
    }
    v.conditions[VEPU_TEXT_FIELD_SIZE - 1] = 0;
}

void VEPUMarshaller::write(WireWriter& w, const VEPUBptInfo_t& v) const {
    w.u32(v.bptNumber);
    write(w, v.bptInfo);
}

void VEPUMarshaller::write(WireWriter& w, const VEPUTargetFeatures_t& v) const {
    if (version_ < kVersion6_0) {
        w.cstr(recordText(v.targetName));
        w.cstr(recordText(v.targetVersion));
        w.u32(v.nrBreakpointsAvailable);
        w.u8(v.fOverlaySupportAvailable);
        w.u8(v.fProfilingAvailable);
        if (version_ == kVersion2_0 || version_ == kVersion3_0) {
            constexpr size_t kFillerBytes = 32;
            for (size_t i = 0; i < kFillerBytes; ++i) {
                w.u8(0xFF);
            }
        }
        for (uint32_t count :
             {v.nrResetLevels, v.nrExecModes, v.nrExceptions, v.nrMemSpaces, v.nrRegisterGroups, v.nrPipeStages}) {
            w.u32(count);
        }
        w.u32(v.nPCRegNum);
        return;
    }
    w.cstrN(recordText(v.targetName), limit_);
    w.cstrN(recordText(v.targetVersion), limit_);
    w.u32(v.nrBreakpointsAvailable);
    w.u8(v.fOverlaySupportAvailable);
    w.u8(v.fProfilingAvailable);
    for (uint32_t count :
         {v.nrResetLevels, v.nrExecModes, v.nrExceptions, v.nrMemSpaces, v.nrRegisterGroups, v.nrPipeStages}) {
        w.u32(count);
    }
    w.u32(v.nPCRegNum);
    w.u16(v.handledBreakpoints);
    w.u32(v.nrOfHWThreads);
    if (version_ >= kVersion7_0) {
        w.u8(v.nExtendedTargetFeaturesRegNumValid);
        w.u32(v.nExtendedTargetFeaturesRegNum);
        w.cstrN(recordText(v.canonicalRegisterDescription), VEPU_TEXT_FIELD_SIZE);
        w.cstrN(recordText(v.canonicalMemoryDescription), VEPU_TEXT_FIELD_SIZE);
        w.u8(v.canCompleteMultipleInstructionsPerCycle);
    }
}

void VEPUMarshaller::write(WireWriter& w, const VEPUTargetInfo_t& v) const {
    w.u32(v.id);
    w.cstrN(recordText(v.targetName), limit_);
    w.cstrN(recordText(v.instanceName), limit_);
    w.cstrN(recordText(v.version), VEPU_TEXT_FIELD_SIZE);
    w.cstrN(recordText(v.description), VEPU_TEXT_FIELD_SIZE);
    w.cstrN(recordText(v.componentType), limit_);
    w.u32(v.numberOfParameters);
    w.u8(v.executesSoftware);
    w.u32(v.isHardwareModel);
    w.cstrN(recordText(v.systemName), limit_);
    w.u32(v.systemID);
    w.cstrN(recordText(v.systemDescription), VEPU_TEXT_FIELD_SIZE);
    if (version_ >= kVersion7_0) {
        w.u8(v.canRunInBackground);
    }
}

void VEPUMarshaller::write(WireWriter& w, const VEPUExecMode_t& v) const {
    w.u32(v.number);
    w.cstr(recordText(v.name));
}

void VEPUMarshaller::write(WireWriter& w, const VEPUResetLevel_t& v) const {
    w.u32(v.number);
    w.cstrN(recordText(v.name), limit_);
}

void VEPUMarshaller::write(WireWriter& w, const VEPUException_t& v) const {
    w.u32(v.number);
    w.cstrN(recordText(v.name), limit_);
    write(w, v.vector);
}

void VEPUMarshaller::write(WireWriter& w, const VEPUPipeStage_t& v) const {
    if (version_ < kVersion6_0) {
        w.cstr(recordText(v.name));
        w.u32(v.stageInfo);
        return;
    }
    w.u32(v.id);
    w.cstrN(recordText(v.name), limit_);
    w.u32(v.stageInfo);
    w.u32(v.contentInfoRegisterId);
}

void VEPUMarshaller::write(WireWriter& w, const VEPUPipeStageField_t& v) const {
    if (version_ >= kVersion6_0) {
        w.u32(v.pipeStageId);
        w.u32(v.registerId);
    }
}

void VEPUMarshaller::write(WireWriter& w, const VEPUMemSpaceInfo_t& v) const {
    w.cstr(recordText(v.memSpaceName));
    w.cstr(recordText(v.description));
    w.u32(v.memSpaceId);
    w.u32(v.bitsPerMau);
    writeAddr(w, v.maxAddress);
    w.u32(v.nrMemBlocks);
    w.u32(v.isProgramMemory);
    if (version_ > kVersion2_0) {
        w.u64(v.minAddress);
        w.u32(v.isVirtualMemory);
        if (version_ > kVersion3_0) {
            w.u32(v.isCache);
        } else {
            w.u8(static_cast<uint8_t>(v.isCache));
        }
    }
    if (version_ >= kVersion6_0) {
        w.u8(v.endianness);
        w.u8(v.invariance);
    }
    if (version_ >= kVersion7_0) {
        w.u32(v.dwarfMemSpaceId);
        w.u32(v.canonicalMemoryNumber);
    }
}

void VEPUMarshaller::write(WireWriter& w, const VEPUMemBlockInfo_t& v) const {
    w.cstrN(recordText(v.name), limit_);
    w.cstrN(recordText(v.description), VEPU_TEXT_FIELD_SIZE);
    w.u16(v.id);
    w.u16(v.parentID);
    writeAddr(w, v.startAddr);
    writeAddr(w, v.endAddr);
    w.u32(v.cyclesToAccess);
    w.u32(v.readWrite);
    if (version_ >= kVersion6_0) {
        for (uint32_t multiple : v.supportedMultiplesOfMAU) {
            w.u32(multiple);
        }
        w.u8(v.endianness);
        w.u8(v.invariance);
    }
}

void VEPUMarshaller::write(WireWriter& w, const VEPURegGroup_t& v) const {
    w.u32(v.groupID);
    w.cstrN(recordText(v.name), VEPU_TEXT_FIELD_SIZE);
    w.u32(v.numRegsInGroup);
    if (version_ > kVersion2_0) {
        // Clients expect the description cut to exactly L bytes, without NUL, when it is that long.
        const std::string_view description = recordText(v.description);
        if (description.size() >= limit_) {
            w.bytes(description.data(), limit_);
        } else {
            w.cstr(description);
        }
        w.u8(v.isPseudo);
    }
}

void VEPUMarshaller::write(WireWriter& w, const VEPURegInfo_t& v) const {
    w.cstrN(recordText(v.name), limit_);
    w.cstrN(recordText(v.description), VEPU_TEXT_FIELD_SIZE);
    w.u32(v.regNumber);
    w.u32(v.bitsWide);
    w.u32(v.hasSideEffects);
    w.u32(v.details.type);
    if (v.details.type == kRegTypeCompound) {
        w.u32(v.details.count);
    }
    if (version_ > kVersion2_0) {
        w.u32(v.display);
        if (v.display == kRegDisplaySymbol) {
            const uint32_t count = v.symbols == nullptr ? 0 : v.numSymbols;
            w.u32(count);
            for (uint32_t i = 0; i < count; ++i) {
                w.cstr(v.symbols[i] == nullptr ? std::string_view{} : std::string_view{v.symbols[i]});
            }
        } else if (v.display == kRegDisplayFloat) {
            w.cstr(recordText(v.fpFormat));
        }
    }
    if (version_ >= kVersion6_0) {
        w.u32(v.lsbOffset);
        w.u32(v.dwarfIndex);
        w.u8(v.isProfiled);
        w.u8(v.isPipeStageField);
        w.u32(v.threadID);
        w.u32(v.attribute);
    }
    if (version_ >= kVersion7_0) {
        w.u32(v.canonicalRegisterNumber);
    }
}

void VEPUMarshaller::write(WireWriter& w, const VEPUReg_t& v) const {
    w.u32(v.regNumber);
    w.bytes(v.bytes, VEPU_REGISTER_VALUE_SIZE);
    if (version_ >= kVersion6_0) {
        w.u16(v.offset128);
    }
    if (version_ > kVersion2_0) {
        w.u8(v.isUndefined != 0 ? 1 : 0);
    }
    if (version_ >= kVersion6_0) {
        w.u32(v.attribute);
    }
}

void VEPUMarshaller::read(WireReader& r, VEPUReg_t& v) const {
    r.u32(v.regNumber);
    r.bytes(v.bytes, VEPU_REGISTER_VALUE_SIZE);
    if (version_ >= kVersion6_0) {
        r.u16(v.offset128);
    }
    if (version_ > kVersion2_0) {
        uint8_t undefined = 0;
        if (r.u8(undefined)) {
            v.isUndefined = undefined != 0 ? 1 : 0;
        }
    }
    if (version_ >= kVersion6_0) {
        r.u32(v.attribute);
    }
}

void VEPUMarshaller::write(WireWriter& w, const VEPUCacheInfo_t& v) const {
    if (version_ > kVersion2_0) {
        w.u16(v.cacheLineSize);
        w.u16(v.cacheTagBits);
        w.u16(v.associativity);
        w.u8(v.writeThrough);
    }
}

void VEPUMarshaller::write(WireWriter& w, const VEPUParameterInfo_t& v) const {
    if (version_ < kVersion6_0) {
        return;
    }
    w.u32(v.id);
    w.cstrN(recordText(v.name), limit_);
    w.u32(v.dataType);
    w.cstrN(recordText(v.description), VEPU_TEXT_FIELD_SIZE);
    w.u32(v.isRunTime);
    writeAddr(w, static_cast<uint64_t>(v.minValue));
    writeAddr(w, static_cast<uint64_t>(v.maxValue));
    writeAddr(w, static_cast<uint64_t>(v.defaultValue));
    w.cstrN(recordText(v.defaultString), VEPU_TEXT_FIELD_SIZE);
}

void VEPUMarshaller::write(WireWriter& w, const VEPUParameterValue_t& v) const {
    if (version_ < kVersion6_0) {
        return;
    }
    w.u32(v.parameterID);
    w.u32(v.dataType);
    writeAddr(w, static_cast<uint64_t>(v.intValue));
    w.cstrN(recordText(v.stringValue), VEPU_TEXT_FIELD_SIZE);
}

void VEPUMarshaller::read(WireReader& r, VEPUParameterValue_t& v) const {
    if (version_ < kVersion6_0) {
        return;
    }
    r.u32(v.parameterID);
    r.u32(v.dataType);
    uint64_t value = 0;
    if (readAddr(r, value)) {
        v.intValue = static_cast<int64_t>(value);
    }
    if (r.remaining() > 0) {
        readTextInto(r.cstrSkip(VEPU_TEXT_FIELD_SIZE), v.stringValue, VEPU_TEXT_FIELD_SIZE);
    }
}

void VEPUMarshaller::write(WireWriter& w, const VEPUProfileRegAccess_t& v) const {
    if (version_ >= kVersion6_0) {
        w.u32(v.regNumber);
        writeAddr(w, v.readCount);
        writeAddr(w, v.writeCount);
    }
}

void VEPUMarshaller::read(WireReader& r, VEPUProfileRegAccess_t& v) const {
    if (version_ >= kVersion6_0) {
        r.u32(v.regNumber);
        readAddr(r, v.readCount);
        readAddr(r, v.writeCount);
    }
}

void VEPUMarshaller::write(WireWriter& w, const VEPUProfileMemAccess_t& v) const {
    if (version_ >= kVersion6_0) {
        w.u64(v.address);
        writeAddr(w, v.readCount);
        writeAddr(w, v.writeCount);
    }
}

void VEPUMarshaller::read(WireReader& r, VEPUProfileMemAccess_t& v) const {
    if (version_ >= kVersion6_0) {
        r.u64(v.address);
        readAddr(r, v.readCount);
        readAddr(r, v.writeCount);
    }
}

void VEPUMarshaller::read(WireReader& r, VEPUProfileSetup_t& v) const {
    r.u32(v.kind);
    r.u32(v.spaceId);
    r.u32(v.flags);
    readAddr(r, v.start);
    readAddr(r, v.end);
}

void VEPUMarshaller::write(WireWriter& w, const VEPUProfileTraceEntry_t& v) const {
    w.u32(v.kind);
    if (v.kind == 0) {
        write(w, v.location);
    } else if (v.kind == 1) {
        w.u32(v.value);
    }
}

void VEPUMarshaller::write(WireWriter& w, const VEPUInstructionResult_t& v) const {
    if (version_ >= kVersion6_0) {
        w.u32(v.id);
        w.cstrN(recordText(v.name), VEPU_TEXT_FIELD_SIZE);
        w.cstrN(recordText(v.description), VEPU_TEXT_FIELD_SIZE);
        writeAddr(w, v.count);
    }
}

}  // namespace nubix
