// The writers of debug-interface records and enumerations: one container per record, its fields in a fixed order.

#include <algorithm>
#include <array>

#include "interfaces/nubix/VEPURecords.h"
#include "interfaces/nubix/VEPUTextField.h"
#include "logger/VEPULoggerXmlGenBase.h"

namespace VEPU2Logger {
namespace {

using nubix::fieldText;

constexpr uint32_t kSymbolDisplay = 5;

constexpr std::array<const char*, 6> kExecModeNames = {
    "VEPU_EXECMODE_Stop",  "VEPU_EXECMODE_Run",           "VEPU_EXECMODE_Bpt",
    "VEPU_EXECMODE_Error", "VEPU_EXECMODE_HighLevelStep", "VEPU_EXECMODE_RunUnconditionally",
};
constexpr std::array<const char*, 4> kValueDataTypeNames = {"VEPU_PARAM_INVALID", "VEPU_PARAM_STRING",
                                                            "VEPU_PARAM_BOOL", "VEPU_PARAM_INT"};
constexpr std::array<const char*, 6> kBptTypeNames = {"VEPU_BPT_PROGRAM",       "VEPU_BPT_MEMORY",
                                                      "VEPU_BPT_REGISTER",      "VEPU_BPT_INST_STEP",
                                                      "VEPU_BPT_PROGRAM_RANGE", "VEPU_BPT_EXCEPTION"};
constexpr uint32_t kUserDefinedBpt = 0x8000;
constexpr std::array<const char*, 11> kConditionOperatorNames = {
    "VEPU_BPT_COND_UNCONDITIONAL",
    "VEPU_BPT_COND_EQUALS",
    "VEPU_BPT_COND_NOT_EQUALS",
    "VEPU_BPT_COND_GREATER_THAN_SIGNED",
    "VEPU_BPT_COND_GREATER_THAN_OR_EQUALS_SIGNED",
    "VEPU_BPT_COND_LESS_THAN_SIGNED",
    "VEPU_BPT_COND_LESS_THAN_OR_EQUALS_SIGNED",
    "VEPU_BPT_COND_GREATER_THAN_UNSIGNED",
    "VEPU_BPT_COND_GREATER_THAN_OR_EQUALS_UNSIGNED",
    "VEPU_BPT_COND_LESS_THAN_UNSIGNED",
    "VEPU_BPT_COND_LESS_THAN_OR_EQUALS_UNSIGNED",
};
constexpr std::array<const char*, 2> kBptConfigureNames = {"VEPU_BPT_Disable", "VEPU_BPT_Enable"};
constexpr std::array<const char*, 3> kExceptionActionNames = {"VEPU_EXCEPTION_Raise", "VEPU_EXCEPTION_Lower",
                                                              "VEPU_EXCEPTION_Pulse"};
constexpr std::array<const char*, 6> kRegAccessNames = {
    "VEPU_REG_READ_WRITE",           "VEPU_REG_READ_ONLY",
    "VEPU_REG_WRITE_ONLY",           "VEPU_REG_READ_WRITE_RESTRICTED",
    "VEPU_REG_READ_ONLY_RESTRICTED", "VEPU_REG_WRITE_ONLY_RESTRICTED",
};
constexpr std::array<const char*, 2> kRegTypeNames = {"VEPU_REGTYPE_Simple", "VEPU_REGTYPE_Compound"};
constexpr std::array<const char*, 10> kRegDisplayNames = {
    "VEPU_REGTYPE_HEX",    "VEPU_REGTYPE_UINT",   "VEPU_REGTYPE_INT", "VEPU_REGTYPE_BOOL", "VEPU_REGTYPE_FLOAT",
    "VEPU_REGTYPE_SYMBOL", "VEPU_REGTYPE_STRING", "VEPU_REGTYPE_PC",  "VEPU_REGTYPE_BIN",  "VEPU_REGTYPE_OCT",
};
constexpr std::array<const char*, 3> kMemAccessNames = {"VEPU_MEM_ReadOnly", "VEPU_MEM_WriteOnly",
                                                        "VEPU_MEM_ReadWrite"};
constexpr std::array<const char*, 3> kFactorySeverityNames = {"VEPUFACT_SEVERITY_OK", "VEPUFACT_SEVERITY_WARNING",
                                                              "VEPUFACT_SEVERITY_ERROR"};
// Codes 7 to 12 are those this library reports; the others have no meaning of their own.
constexpr std::array<const char*, 14> kFactoryErrorNames = {
    "VEPUFACT_ERROR_0",
    "VEPUFACT_ERROR_1",
    "VEPUFACT_ERROR_2",
    "VEPUFACT_ERROR_3",
    "VEPUFACT_ERROR_4",
    "VEPUFACT_ERROR_5",
    "VEPUFACT_ERROR_6",
    "VEPUFACT_ERROR_TypeMismatch",
    "VEPUFACT_ERROR_OutOfRange",
    "VEPUFACT_ERROR_InvalidValue",
    "VEPUFACT_ERROR_UnknownParameter",
    "VEPUFACT_ERROR_General",
    "VEPUFACT_ERROR_Message",
    "VEPUFACT_ERROR_13",
};
constexpr std::array<const char*, 6> kBptFeatureBitNames = {"PROGRAM",   "MEMORY",        "REGISTER",
                                                            "INST_STEP", "PROGRAM_RANGE", "EXCEPTION"};
constexpr std::array<const char*, 3> kTriggerBitNames = {"READ", "WRITE", "MODIFY"};

}  // namespace

void VEPULoggerXmlGenBase::writeAddress(std::string_view name, const nubix::VEPULocation_t& location) {
    openContainer(name);
    writeUInt("spaceId", location.spaceId);
    std::string_view spaceName = "unknown memSpaceInfo";
    if (memSpaceNameTable_ != nullptr) {
        const auto found = memSpaceNameTable_->find(location.spaceId);
        if (found != memSpaceNameTable_->end() && !found->second.empty()) {
            spaceName = found->second;
        }
    }
    writeString("spaceName", spaceName);
    writeHex("addr", location.address, 16);
    closeContainer(name);
}

void VEPULoggerXmlGenBase::writeFullAddress(std::string_view name, const nubix::VEPUAddress_t& address) {
    openContainer(name);
    writeUInt("overlay", address.overlay);
    writeAddress("location", address.location);
    closeContainer(name);
}

void VEPULoggerXmlGenBase::writeBptRequest(std::string_view name, const nubix::VEPUBptRequest_t* request) {
    if (request == nullptr) {
        writeNull(name);
        return;
    }
    openContainer(name);
    writeFullAddress("address", request->address);
    writeUInt("sizeOfAddressRange", request->sizeOfAddressRange);
    writeUInt("enabled", request->enabled);
    writeString("conditions", fieldText(request->conditions));
    writeBool("useFormalCondition", request->useFormalCondition != 0);
    writeFormalCondition("formalCondition", request->formalCondition);
    if (request->type == kUserDefinedBpt) {
        writeString("type", "VEPU_BPT_USER_DEFINED");
    } else {
        writeEnumeration("type", request->type, kBptTypeNames, "Invalid bpt type: 0x");
    }
    writeUInt("regNumber", request->regNumber);
    writeUInt("temporary", request->temporary);
    writeTriggerType("triggerType", request->triggerType);
    writeBool("continueExecution", request->continueExecution != 0);
    closeContainer(name);
}

void VEPULoggerXmlGenBase::writeFormalCondition(std::string_view name, const nubix::VEPUBptCondition_t& condition) {
    openContainer(name);
    writeEnumeration("conditionOperator", condition.conditionOperator, kConditionOperatorNames,
                     "Invalid breakpoint condition operator: 0x");
    writeUInt("comparisonValue", condition.comparisonValue);
    writeUInt("threadID", condition.threadID);
    writeUInt("ignoreCount", condition.ignoreCount);
    writeUInt("bitwidth", condition.bitwidth);
    closeContainer(name);
}

void VEPULoggerXmlGenBase::writeBptList(std::string_view name, const nubix::VEPUBptInfo_t* list, uint32_t count) {
    openContainer(name);
    if (list == nullptr) {
        writeNull("breakpoints");
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            openContainer("breakpoints");
            writeUInt("bptNumber", list[i].bptNumber);
            writeBptRequest("bptInfo", &list[i].bptInfo);
            closeContainer("breakpoints");
        }
    }
    closeContainer(name);
}

void VEPULoggerXmlGenBase::writeCacheInfo(std::string_view name, const nubix::VEPUCacheInfo_t* info) {
    if (info == nullptr) {
        writeNull(name);
        return;
    }
    openContainer(name);
    writeUInt("cacheLineSize", info->cacheLineSize);
    writeUInt("cacheTagBits", info->cacheTagBits);
    writeUInt("associativity", info->associativity);
    writeBool("writeThrough", info->writeThrough != 0);
    closeContainer(name);
}

void VEPULoggerXmlGenBase::writeExceptionList(std::string_view name, const nubix::VEPUException_t* list,
                                              uint32_t count) {
    openContainer(name);
    if (list == nullptr) {
        writeNull("exception");
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            openContainer("exception");
            writeUInt("number", list[i].number);
            writeString("name", fieldText(list[i].name));
            writeAddress("vector", list[i].vector);
            closeContainer("exception");
        }
    }
    closeContainer(name);
}

void VEPULoggerXmlGenBase::writeExecModeRecord(std::string_view name, const nubix::VEPUExecMode_t& mode) {
    openContainer(name);
    writeExecMode("number", mode.number);
    writeString("name", fieldText(mode.name));
    closeContainer(name);
}

void VEPULoggerXmlGenBase::writeExecModeList(std::string_view name, const nubix::VEPUExecMode_t* list, uint32_t count) {
    openContainer(name);
    if (list == nullptr) {
        writeNull("execMode");
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            writeExecModeRecord("execMode", list[i]);
        }
    }
    closeContainer(name);
}

void VEPULoggerXmlGenBase::writeResetLevelList(std::string_view name, const nubix::VEPUResetLevel_t* list,
                                               uint32_t count) {
    openContainer(name);
    if (list == nullptr) {
        writeNull("resetLevel");
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            openContainer("resetLevel");
            writeUInt("number", list[i].number);
            writeString("name", fieldText(list[i].name));
            closeContainer("resetLevel");
        }
    }
    closeContainer(name);
}

void VEPULoggerXmlGenBase::writeFactoryError(std::string_view name, const nubix::VEPUFactoryErrorMessage_t& error) {
    openContainer(name);
    writeEnumeration("errorCode", error.errorCode, kFactoryErrorNames, "Invalid factory error code: 0x");
    writeUInt("erroneousParameterId", error.erroneousParameterId);
    writeString("message", fieldText(error.message));
    writeEnumeration("severity", error.severity, kFactorySeverityNames, "Invalid factory severity code: 0x");
    closeContainer(name);
}

void VEPULoggerXmlGenBase::writeFactoryErrorPtr(std::string_view name, const nubix::VEPUFactoryErrorMessage_t* error) {
    if (error == nullptr) {
        writeNull(name);
    } else {
        writeFactoryError(name, *error);
    }
}

void VEPULoggerXmlGenBase::writeMemBlockInfo(const nubix::VEPUMemBlockInfo_t& info) {
    const std::string_view name = fieldText(info.name);
    openContainer(name);
    writeString("description", fieldText(info.description));
    writeUInt("id", info.id);
    writeUInt("parentID", info.parentID);
    writeHex("startAddr", info.startAddr, 16);
    writeHex("endAddr", info.endAddr, 16);
    writeUInt("cyclesToAccess", info.cyclesToAccess);
    writeEnumeration("readWrite", info.readWrite, kMemAccessNames, "Invalid mem read write: 0x");
    openContainer("supportedMultiplesOfMAU");
    for (const uint32_t multiple : info.supportedMultiplesOfMAU) {
        writeUInt("value", multiple);
    }
    closeContainer("supportedMultiplesOfMAU");
    writeEndianness("endianness", info.endianness);
    writeUInt("invariance", info.invariance);
    closeContainer(name);
}

void VEPULoggerXmlGenBase::writeMemBlockInfoList(std::string_view name, const nubix::VEPUMemBlockInfo_t* list,
                                                 uint32_t count) {
    openContainer(name);
    if (list == nullptr) {
        writeNull("memBlockInfo");
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            writeMemBlockInfo(list[i]);
        }
    }
    closeContainer(name);
}

void VEPULoggerXmlGenBase::writeMemSpaceInfo(const nubix::VEPUMemSpaceInfo_t& info) {
    const std::string_view name = fieldText(info.memSpaceName);
    openContainer(name);
    writeString("description", fieldText(info.description));
    writeUInt("memSpaceId", info.memSpaceId);
    writeUInt("bitsPerMau", info.bitsPerMau);
    writeHex("maxAddress", info.maxAddress, 16);
    writeUInt("nrMemBlocks", info.nrMemBlocks);
    writeUInt("isProgramMemory", info.isProgramMemory);
    writeUInt("minAddress", info.minAddress);
    writeBool("isVirtualMemory", info.isVirtualMemory != 0);
    writeBool("isCache", info.isCache != 0);
    writeEndianness("endianness", info.endianness);
    writeUInt("invariance", info.invariance);
    writeUInt("dwarfMemSpaceId", info.dwarfMemSpaceId);
    writeUInt("canonicalMemoryNumber", info.canonicalMemoryNumber);
    closeContainer(name);
}

void VEPULoggerXmlGenBase::writeMemSpaceInfoList(std::string_view name, const nubix::VEPUMemSpaceInfo_t* list,
                                                 uint32_t count) {
    openContainer(name);
    if (list == nullptr) {
        writeNull("memSpaceInfo");
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            writeMemSpaceInfo(list[i]);
        }
    }
    closeContainer(name);
}

void VEPULoggerXmlGenBase::writeOverlayIdList(std::string_view name, const uint32_t* list, uint32_t count) {
    openContainer(name);
    if (list == nullptr) {
        writeNull("overlayId");
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            writeUInt("overlayId", list[i]);
        }
    }
    closeContainer(name);
}

void VEPULoggerXmlGenBase::writeParameterInfo(std::string_view name, const nubix::VEPUParameterInfo_t& info) {
    openContainer(name);
    writeUInt("id", info.id);
    writeString("name", fieldText(info.name));
    writeValueDataType("dataType", info.dataType);
    writeString("description", fieldText(info.description));
    writeUInt("isRunTime", info.isRunTime);
    writeUInt("minValue", static_cast<uint64_t>(info.minValue));
    writeUInt("maxValue", static_cast<uint64_t>(info.maxValue));
    writeUInt("defaultValue", static_cast<uint64_t>(info.defaultValue));
    writeString("defaultString", fieldText(info.defaultString));
    closeContainer(name);
}

void VEPULoggerXmlGenBase::writeParameterInfoPtr(std::string_view name, const nubix::VEPUParameterInfo_t* info) {
    if (info == nullptr) {
        writeNull(name);
    } else {
        writeParameterInfo(name, *info);
    }
}

void VEPULoggerXmlGenBase::writeParameterInfoList(std::string_view name, const nubix::VEPUParameterInfo_t* list,
                                                  uint32_t count) {
    openContainer(name);
    if (list == nullptr) {
        writeNull("param");
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            writeParameterInfo(fieldText(list[i].name), list[i]);
        }
    }
    closeContainer(name);
}

void VEPULoggerXmlGenBase::writeParameterValueList(std::string_view name, const nubix::VEPUParameterValue_t* list,
                                                   uint32_t count) {
    openContainer(name);
    if (list == nullptr) {
        writeNull("parameterValue");
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            openContainer("parameterValue");
            writeUInt("parameterID", list[i].parameterID);
            writeValueDataType("dataType", list[i].dataType);
            writeUInt("intValue", static_cast<uint64_t>(list[i].intValue));
            writeString("stringValue", fieldText(list[i].stringValue));
            closeContainer("parameterValue");
        }
    }
    closeContainer(name);
}

void VEPULoggerXmlGenBase::writePipeStageList(std::string_view name, const nubix::VEPUPipeStage_t* list,
                                              uint32_t count) {
    openContainer(name);
    if (list == nullptr) {
        writeNull("pipeStages");
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            openContainer("pipeStage");
            writeUInt("id", list[i].id);
            writeString("name", fieldText(list[i].name));
            writeUInt("contentInfoRegisterId", list[i].contentInfoRegisterId);
            closeContainer("pipeStage");
        }
    }
    closeContainer(name);
}

void VEPULoggerXmlGenBase::writePipeStageFieldList(std::string_view name, const nubix::VEPUPipeStageField_t* list,
                                                   uint32_t count) {
    openContainer(name);
    if (list == nullptr) {
        writeNull("pipeStageFields");
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            openContainer("pipeStageField");
            writeUInt("pipeStageId", list[i].pipeStageId);
            writeUInt("registerId", list[i].registerId);
            closeContainer("pipeStageField");
        }
    }
    closeContainer(name);
}

void VEPULoggerXmlGenBase::writeRegData(std::string_view name, const nubix::VEPUReg_t& value) {
    std::string_view elementName = name;
    if (registerNameTable_ != nullptr) {
        const auto found = registerNameTable_->find(value.regNumber);
        if (found != registerNameTable_->end() && !found->second.empty()) {
            elementName = found->second;
        }
    }
    openContainer(elementName);
    writeUInt("regNumber", value.regNumber);
    writeValue128("bytes", value.bytes);
    writeUInt("offset128", value.offset128);
    writeBool("isUndefined", value.isUndefined != 0);
    writeRegAccess("attribute", value.attribute);
    closeContainer(elementName);
}

void VEPULoggerXmlGenBase::writeRegDataList(std::string_view name, const nubix::VEPUReg_t* list, uint32_t count) {
    openContainer(name);
    if (list == nullptr) {
        writeNull("reg");
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            writeRegData("reg", list[i]);
        }
    }
    closeContainer(name);
}

void VEPULoggerXmlGenBase::writeRegGroupList(std::string_view name, const nubix::VEPURegGroup_t* list, uint32_t count) {
    openContainer(name);
    if (list == nullptr) {
        writeNull("regGroup");
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            const std::string_view groupName = fieldText(list[i].name);
            openContainer(groupName);
            writeUInt("groupID", list[i].groupID);
            writeString("description", fieldText(list[i].description));
            writeUInt("numRegsInGroup", list[i].numRegsInGroup);
            closeContainer(groupName);
        }
    }
    closeContainer(name);
}

void VEPULoggerXmlGenBase::writeRegInfo(const nubix::VEPURegInfo_t& info) {
    const std::string_view name = fieldText(info.name);
    openContainer(name);
    writeString("description", fieldText(info.description));
    writeUInt("regNumber", info.regNumber);
    writeUInt("bitsWide", info.bitsWide);
    writeUInt("hasSideEffects", info.hasSideEffects);
    openContainer("details");
    writeEnumeration("type", info.details.type, kRegTypeNames, "Invalid reg type: 0x");
    writeUInt("count", info.details.count);
    closeContainer("details");
    writeEnumeration("display", info.display, kRegDisplayNames, "Invalid reg display: 0x");
    if (info.display == kSymbolDisplay) {
        openContainer("symbols");
        writeUInt("numSymbols", info.numSymbols);
        if (info.symbols == nullptr) {
            writeNull("Symbols");
        }
        closeContainer("symbols");
    } else {
        writeString("symbols", "Register is not of type VEPU_REGTYPE_SYMBOL");
    }
    writeString("fpFormat", fieldText(info.fpFormat));
    writeUInt("lsbOffset", info.lsbOffset);
    writeUInt("dwarfIndex", info.dwarfIndex);
    writeBool("isProfiled", info.isProfiled != 0);
    writeBool("isPipeStageField", info.isPipeStageField != 0);
    writeUInt("threadID", info.threadID);
    writeRegAccess("attribute", info.attribute);
    writeUInt("canonicalRegisterNumber", info.canonicalRegisterNumber);
    closeContainer(name);
}

void VEPULoggerXmlGenBase::writeRegInfoList(std::string_view name, const nubix::VEPURegInfo_t* list, uint32_t count) {
    openContainer(name);
    if (list == nullptr) {
        writeNull("regInfo");
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            writeRegInfo(list[i]);
            spillIfLarge();
        }
    }
    closeContainer(name);
}

void VEPULoggerXmlGenBase::writeTargetFeatures(std::string_view name, const nubix::VEPUTargetFeatures_t* features) {
    if (features == nullptr) {
        writeNull(name);
        return;
    }
    const nubix::VEPUTargetFeatures_t& f = *features;
    openContainer(name);
    writeString("targetName", fieldText(f.targetName));
    writeString("targetVersion", fieldText(f.targetVersion));
    writeUInt("nrBreakpointsAvailable", f.nrBreakpointsAvailable);
    writeUInt("fOverlaySupportAvailable", f.fOverlaySupportAvailable);
    writeUInt("fProfilingAvailable", f.fProfilingAvailable);
    writeUInt("nrResetLevels", f.nrResetLevels);
    writeUInt("nrExecModes", f.nrExecModes);
    writeUInt("nrExceptions", f.nrExceptions);
    writeUInt("nrMemSpaces", f.nrMemSpaces);
    writeUInt("nrRegisterGroups", f.nrRegisterGroups);
    writeUInt("nrPipeStages", f.nrPipeStages);
    writeUInt("nPCRegNum", f.nPCRegNum);
    writeBptFeatures("handledBreakpoints", f.handledBreakpoints);
    writeUInt("nrOfHWThreads", f.nrOfHWThreads);
    writeBool("nExtendedTargetFeaturesRegNumValid", f.nExtendedTargetFeaturesRegNumValid != 0);
    writeUInt("nExtendedTargetFeaturesRegNum", f.nExtendedTargetFeaturesRegNum);
    writeString("canonicalRegisterDescription", fieldText(f.canonicalRegisterDescription));
    writeString("canonicalMemoryDescription", fieldText(f.canonicalMemoryDescription));
    writeUInt("canCompleteMultipleInstructionsPerCycle", f.canCompleteMultipleInstructionsPerCycle);
    closeContainer(name);
}

void VEPULoggerXmlGenBase::writeTargetInfo(std::string_view name, const nubix::VEPUTargetInfo_t& info) {
    openContainer(name);
    writeUInt("id", info.id);
    writeString("targetName", fieldText(info.targetName));
    writeString("instanceName", fieldText(info.instanceName));
    writeString("version", fieldText(info.version));
    writeString("description", fieldText(info.description));
    writeString("componentType", fieldText(info.componentType));
    writeUInt("numberOfParameters", info.numberOfParameters);
    writeBool("executesSoftware", info.executesSoftware != 0);
    writeUInt("isHardwareModel", info.isHardwareModel);
    writeString("systemName", fieldText(info.systemName));
    writeUInt("systemID", info.systemID);
    writeString("systemDescription", fieldText(info.systemDescription));
    writeBool("canRunInBackground", info.canRunInBackground != 0);
    closeContainer(name);
}

void VEPULoggerXmlGenBase::writeTargetInfoPtr(std::string_view name, const nubix::VEPUTargetInfo_t* info) {
    if (info == nullptr) {
        writeNull(name);
    } else {
        writeTargetInfo(name, *info);
    }
}

void VEPULoggerXmlGenBase::writeExecMode(std::string_view name, uint32_t mode) {
    openValue(name);
    if (mode < kExecModeNames.size()) {
        put(kExecModeNames[mode]);
    } else {
        put("Unknown execution mode: ");
        putDecimal(mode);
    }
    writeEndTag(name);
}

void VEPULoggerXmlGenBase::writeExecModePtr(std::string_view name, const uint32_t* mode) {
    if (mode == nullptr) {
        writeNull(name);
    } else {
        writeExecMode(name, *mode);
    }
}

void VEPULoggerXmlGenBase::writeBptConfigure(std::string_view name, uint32_t value) {
    writeEnumeration(name, value, kBptConfigureNames, "Invalid VEPUBptConfigure value: 0x");
}

void VEPULoggerXmlGenBase::writeExceptionAction(std::string_view name, uint32_t value) {
    writeEnumeration(name, value, kExceptionActionNames, "Invalid exception action: 0x");
}

void VEPULoggerXmlGenBase::writeRegAccess(std::string_view name, uint32_t value) {
    writeEnumeration(name, value, kRegAccessNames, "Invalid reg access attribute: 0x");
}

void VEPULoggerXmlGenBase::writeValueDataType(std::string_view name, uint32_t value) {
    writeEnumeration(name, value, kValueDataTypeNames, "Invalid value data type: 0x");
}

void VEPULoggerXmlGenBase::writeBptFeatures(std::string_view name, uint32_t flags) {
    writeFlagSet(name, flags, "VEPU_TARGET_FEATURE_BPT_", kBptFeatureBitNames.data(), kBptFeatureBitNames.size());
}

void VEPULoggerXmlGenBase::writeTriggerType(std::string_view name, uint32_t flags) {
    writeFlagSet(name, flags, "VEPU_BPT_TRIGGER_ON_", kTriggerBitNames.data(), kTriggerBitNames.size());
}

void VEPULoggerXmlGenBase::writeFlagSet(std::string_view name, uint32_t flags, std::string_view prefix,
                                        const char* const* names, unsigned count) {
    openValue(name);
    if (flags != 0) {
        put(prefix);
        const bool several = (flags & (flags - 1)) != 0;
        if (several) {
            put("{");
        }
        bool first = true;
        for (unsigned bit = 0; bit < count; ++bit) {
            if ((flags & (1u << bit)) != 0) {
                if (!first) {
                    put(", ");
                }
                put(names[bit]);
                first = false;
            }
        }
        const uint32_t rest = flags >> count;
        if (rest != 0) {
            if (!first) {
                put(", ");
            }
            put("0x");
            putHex(rest, 1);
        }
        if (several) {
            put("}");
        }
    }
    writeEndTag(name);
}

void VEPULoggerXmlGenBase::writeEndianness(std::string_view name, uint8_t value) {
    static constexpr std::array<const char*, 3> kNames = {"mono", "LE", "BE"};
    openValue(name);
    if (value < kNames.size()) {
        put(kNames[value]);
    } else {
        put("0x");
        putHex(value, 8);
    }
    writeEndTag(name);
}

}  // namespace VEPU2Logger
