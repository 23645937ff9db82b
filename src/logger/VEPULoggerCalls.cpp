// The logged target calls: each forwards its arguments unchanged and writes, when selected, its values in a fixed
// order after the call.

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string>

#include "interfaces/nubix/VEPUEnumerations.h"
#include "interfaces/nubix/VEPURecords.h"
#include "interfaces/nubix/VEPUTextField.h"
#include "logger/CallLogState.h"
#include "logger/LoggedCall.h"
#include "logger/MethodNames.h"
#include "logger/VEPUCallbackLogger.h"
#include "logger/VEPUDisassemblerLogger.h"
#include "logger/VEPULogger.h"

namespace VEPU2Logger {
namespace {

using nubix::VEPUReturn_t;
using Writer = VEPULoggerXmlGenBase;

// An array out-parameter with a requested and a reported count: the element name says which one bounds the
// entries written, and min(reported, requested) entries are written; none when there is no reported count. The
// name is composed in place, so logging a call makes no string.
class CountedArray {
public:
    CountedArray(std::string_view label, uint32_t desired, const uint32_t* actual) {
        append(label);
        if (actual != nullptr) {
            append(*actual > desired ? std::string_view("[desiredNumber]") : std::string_view("[actualNumber]"));
            count = std::min(*actual, desired);
        }
    }
    std::string_view name() const { return {text_.data(), length_}; }

    uint32_t count = 0;

private:
    void append(std::string_view part) {
        const size_t n = std::min(part.size(), text_.size() - length_);
        std::memcpy(text_.data() + length_, part.data(), n);
        length_ += n;
    }

    std::array<char, 64> text_{};
    size_t length_ = 0;
};

// The number of records a list call filled that the logger may read: bounded by both counts.
uint32_t filledCount(const void* array, uint32_t desired, const uint32_t* actual) {
    return array != nullptr && actual != nullptr ? std::min(*actual, desired) : 0;
}

}  // namespace

template <class Forward, class Write>
decltype(auto) VEPULogger::logged(const char* method, size_t switchIndex, Forward&& forward, Write&& write) {
    return runLoggedCall(*state_, method, &state_->callFlags[switchIndex], nullptr, std::forward<Forward>(forward),
                         KeepNothing{}, std::forward<Write>(write));
}

template <class Forward, class Keep, class Write>
decltype(auto) VEPULogger::logged(const char* method, size_t switchIndex, Forward&& forward, Keep&& keep,
                                  Write&& write) {
    return runLoggedCall(*state_, method, &state_->callFlags[switchIndex], nullptr, std::forward<Forward>(forward),
                         std::forward<Keep>(keep), std::forward<Write>(write));
}

nubix::RQInterface* VEPULogger::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) {
    nubix::RQInterface* found = logged(
        "VEPU.RQInterface.ObtainInterface", kSwitchObtainInterface,
        [&] { return target_->ObtainInterface(ifName, minRev, actualRev); },
        [&](Writer& w, nubix::RQInterface*) {
            w.writeCString("ifName[in]", ifName);
            w.writeUInt("minRev[in]", minRev);
            w.writeUIntPtr("actualRev[out]", actualRev);
        });
    // A client that asks for the debug interface itself keeps talking to the logger.
    if (ifName != nullptr && std::strcmp(ifName, nubix::VEPU::kInterfaceName) == 0 && minRev == 0) {
        return static_cast<nubix::VEPU*>(this);
    }
    return found;
}

VEPUReturn_t VEPULogger::VEPUXfaceGetFeatures(nubix::VEPUTargetFeatures_t* features) {
    return logged(
        "VEPUXfaceGetFeatures", kSwitchXfaceGetFeature, [&] { return target_->VEPUXfaceGetFeatures(features); },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeTargetFeatures("features[out]", features);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength,
                                           char* errorMessage) {
    return logged(
        "VEPUXfaceGetError", kSwitchXfaceGetError,
        [&] { return target_->VEPUXfaceGetError(maxMessageLength, actualMessageLength, errorMessage); },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeUInt("maxMessageLength[in]", maxMessageLength);
            w.writeUIntPtr("actualMessageLength[out]", actualMessageLength);
            w.writeCString("errorMessage[out]", errorMessage, maxMessageLength);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                         char* response) {
    return logged(
        "VEPUXfaceBypass", kSwitchXfaceBypass,
        [&] { return target_->VEPUXfaceBypass(commandLength, command, maxResponseLength, response); },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeUInt("commandLength[in]", commandLength);
            w.writeCString("command[in]", command, commandLength);
            w.writeUInt("maxResponseLength[in]", maxResponseLength);
            w.writeCString("response[out]", response, maxResponseLength);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUGetTargetInfo(nubix::VEPUTargetInfo_t* targetInfo) {
    return logged(
        "VEPUGetTargetInfo", kSwitchGetTargetInfo, [&] { return target_->VEPUGetTargetInfo(targetInfo); },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeTargetInfoPtr("targetInfo[out]", targetInfo);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                           uint32_t* actualNumOfParams, nubix::VEPUParameterInfo_t* params) {
    return logged(
        "VEPUGetParameters", kSwitchGetParameters,
        [&] { return target_->VEPUGetParameters(startIndex, desiredNumOfParams, actualNumOfParams, params); },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeUInt("startIndex", startIndex);
            w.writeUInt("desiredNumOfParams", desiredNumOfParams);
            w.writeUIntPtr("actualNumOfParams", actualNumOfParams);
            const CountedArray array("params", desiredNumOfParams, actualNumOfParams);
            w.writeParameterInfoList(array.name(), params, array.count);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUGetParameterInfo(const char* parameterName, nubix::VEPUParameterInfo_t* param) {
    return logged(
        "VEPUGetParameterInfo", kSwitchGetParameterInfo,
        [&] { return target_->VEPUGetParameterInfo(parameterName, param); },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeCString("parameterName[in]", parameterName);
            w.writeParameterInfoPtr("param[out]", param);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUGetParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead,
                                                nubix::VEPUParameterValue_t* paramValuesOut) {
    return logged(
        "VEPUGetParameterValues", kSwitchGetParameterValues,
        [&] { return target_->VEPUGetParameterValues(parameterCount, actualNumOfParamsRead, paramValuesOut); },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeUInt("parameterCount[in]", parameterCount);
            w.writeUIntPtr("actualNumOfParamsRead[out]", actualNumOfParamsRead);
            const CountedArray array("paramValuesOut[out]", parameterCount, actualNumOfParamsRead);
            w.writeParameterValueList(array.name(), paramValuesOut, array.count);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUSetParameters(uint32_t parameterCount, const nubix::VEPUParameterValue_t* parameters,
                                           nubix::VEPUFactoryErrorMessage_t* error) {
    return logged(
        "VEPUSetParameters", kSwitchSetParameters,
        [&] { return target_->VEPUSetParameters(parameterCount, parameters, error); },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeUInt("parameterCount[in]", parameterCount);
            w.writeParameterValueList("parameters", parameters, parameterCount);
            w.writeFactoryErrorPtr("error", error);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUExecGetModes(uint32_t startModeIndex, uint32_t desiredNumOfModes,
                                          uint32_t* actualNumOfModes, nubix::VEPUExecMode_t* execModes) {
    return logged(
        "VEPUExecGetModes", kSwitchExecGetModes,
        [&] { return target_->VEPUExecGetModes(startModeIndex, desiredNumOfModes, actualNumOfModes, execModes); },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeUInt("startModeIndex[in]", startModeIndex);
            w.writeUInt("desiredNumOfModes[in]", desiredNumOfModes);
            w.writeUIntPtr("actualNumOfModes[out]", actualNumOfModes);
            const CountedArray array("execModes[out]", desiredNumOfModes, actualNumOfModes);
            w.writeExecModeList(array.name(), execModes, array.count);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUExecGetResetLevels(uint32_t startResetLevelIndex, uint32_t desiredNumOfResetLevels,
                                                uint32_t* actualNumOfResetLevels,
                                                nubix::VEPUResetLevel_t* resetLevels) {
    return logged(
        "VEPUExecGetResetLevels", kSwitchExecGetResetLevels,
        [&] {
            return target_->VEPUExecGetResetLevels(startResetLevelIndex, desiredNumOfResetLevels,
                                                   actualNumOfResetLevels, resetLevels);
        },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeUInt("startResetLevelIndex[in]", startResetLevelIndex);
            w.writeUInt("desiredNumOfResetLevels[in]", desiredNumOfResetLevels);
            w.writeUIntPtr("actualNumOfResetLevels[out]", actualNumOfResetLevels);
            const CountedArray array("resetLevels[out]", desiredNumOfResetLevels, actualNumOfResetLevels);
            w.writeResetLevelList(array.name(), resetLevels, array.count);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUExecSetMode(uint32_t execMode) {
    return logged(
        "VEPUExecSetMode", kSwitchExecSetMode, [&] { return target_->VEPUExecSetMode(execMode); },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeExecMode("execMode[in]", execMode);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUExecGetMode(uint32_t* execMode) {
    return logged(
        "VEPUExecGetMode", kSwitchExecGetMode, [&] { return target_->VEPUExecGetMode(execMode); },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeExecModePtr("execMode[out]", execMode);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUExecSingleStep(uint32_t instructionCount, bool stepCycle, bool stepOver) {
    return logged(
        "VEPUExecSingleStep", kSwitchExecSingleStep,
        [&] { return target_->VEPUExecSingleStep(instructionCount, stepCycle, stepOver); },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeUInt("instructionCount[in]", instructionCount);
            w.writeUInt("stepCycle[in]", stepCycle);
            w.writeUInt("stepOver[in]", stepOver);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUExecReset(uint32_t resetLevel) {
    return logged(
        "VEPUExecReset", kSwitchExecReset, [&] { return target_->VEPUExecReset(resetLevel); },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeUInt("resetLevel0[in]", resetLevel);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUExecContinue() {
    return logged(
        "VEPUExecContinue", kSwitchExecContinue, [&] { return target_->VEPUExecContinue(); },
        [&](Writer& w, VEPUReturn_t result) { w.writeReturnStatus("return", result); });
}

VEPUReturn_t VEPULogger::VEPUExecStop() {
    return logged(
        "VEPUExecStop", kSwitchExecStop, [&] { return target_->VEPUExecStop(); },
        [&](Writer& w, VEPUReturn_t result) { w.writeReturnStatus("return", result); });
}

VEPUReturn_t VEPULogger::VEPUExecGetExceptions(uint32_t startExceptionIndex, uint32_t desiredNumOfExceptions,
                                               uint32_t* actualNumOfExceptions, nubix::VEPUException_t* exceptions) {
    return logged(
        "VEPUExecGetExceptions", kSwitchExecGetExceptions,
        [&] {
            return target_->VEPUExecGetExceptions(startExceptionIndex, desiredNumOfExceptions, actualNumOfExceptions,
                                                  exceptions);
        },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeUInt("startExceptionIndex[in]", startExceptionIndex);
            w.writeUInt("desiredNumOfExceptions[in]", desiredNumOfExceptions);
            w.writeUIntPtr("actualNumOfExceptions[out]", actualNumOfExceptions);
            const CountedArray array("exceptions[out]", desiredNumOfExceptions, actualNumOfExceptions);
            w.writeExceptionList(array.name(), exceptions, array.count);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUExecAssertException(uint32_t exception, uint32_t action) {
    return logged(
        "VEPUExecAssertException", kSwitchExecAssertException,
        [&] { return target_->VEPUExecAssertException(exception, action); },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeUInt("exception[in]", exception);
            w.writeExceptionAction("action[in]", action);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUExecGetPipeStages(uint32_t startPipeStageIndex, uint32_t desiredNumOfPipeStages,
                                               uint32_t* actualNumOfPipeStages, nubix::VEPUPipeStage_t* pipeStages) {
    return logged(
        "VEPUExecGetPipeStages", kSwitchExecGetPipeStages,
        [&] {
            return target_->VEPUExecGetPipeStages(startPipeStageIndex, desiredNumOfPipeStages, actualNumOfPipeStages,
                                                  pipeStages);
        },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeUInt("startPipeStageIndex[in]", startPipeStageIndex);
            w.writeUInt("desiredNumOfPipeStages[in]", desiredNumOfPipeStages);
            w.writeUIntPtr("actualNumOfPipeStages[out]", actualNumOfPipeStages);
            const CountedArray array("pipeStages[out]", desiredNumOfPipeStages, actualNumOfPipeStages);
            w.writePipeStageList(array.name(), pipeStages, array.count);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUExecGetPipeStageFields(uint32_t startPipeStageFieldIndex,
                                                    uint32_t desiredNumOfPipeStageFields,
                                                    uint32_t* actualNumOfPipeStageFields,
                                                    nubix::VEPUPipeStageField_t* pipeStageFields) {
    return logged(
        "VEPUExecGetPipeStageFields", kSwitchExecGetPipeStageFields,
        [&] {
            return target_->VEPUExecGetPipeStageFields(startPipeStageFieldIndex, desiredNumOfPipeStageFields,
                                                       actualNumOfPipeStageFields, pipeStageFields);
        },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeUInt("startPipeStageFieldIndex[in]", startPipeStageFieldIndex);
            w.writeUInt("desiredNumOfPipeStageFields[in]", desiredNumOfPipeStageFields);
            w.writeUIntPtr("actualNumOfPipeStageFields[out]", actualNumOfPipeStageFields);
            const CountedArray array("pipeStageFields[out]", desiredNumOfPipeStageFields, actualNumOfPipeStageFields);
            w.writePipeStageFieldList(array.name(), pipeStageFields, array.count);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUExecLoadApplication(const char* filename, bool loadData, bool verbose,
                                                 const char* parameters) {
    return logged(
        "VEPUExecLoadApplication", kSwitchExecLoadApplication,
        [&] { return target_->VEPUExecLoadApplication(filename, loadData, verbose, parameters); },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeCString("filename[in]", filename);
            w.writeBool("loadData[in]", loadData);
            w.writeBool("verbose[in]", verbose);
            w.writeCString("parameters[in]", parameters);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUExecUnloadApplication(const char* filename) {
    return logged(
        "VEPUExecUnloadApplication", kSwitchExecUnloadApplication,
        [&] { return target_->VEPUExecUnloadApplication(filename); },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeCString("filename[in]", filename);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUExecGetLoadedApplications(uint32_t startIndex, uint32_t desiredNumberOfApplications,
                                                       uint32_t* actualNumberOfApplications, char* filenamesOut,
                                                       uint32_t filenameLength, char* parametersOut,
                                                       uint32_t parametersLength) {
    return logged(
        "VEPUExecGetLoadedApplications", kSwitchExecGetLoadedApplications,
        [&] {
            return target_->VEPUExecGetLoadedApplications(startIndex, desiredNumberOfApplications,
                                                          actualNumberOfApplications, filenamesOut, filenameLength,
                                                          parametersOut, parametersLength);
        },
        [&](Writer& w, VEPUReturn_t result) {
            // Both buffers hold one text per requested application, so none at all when none was requested.
            const bool empty = desiredNumberOfApplications == 0;
            w.writeUInt("startIndex[in]", startIndex);
            w.writeUInt("desiredNumberOfApplications[in]", desiredNumberOfApplications);
            w.writeUIntPtr("actualNumberOfApplicatiosReturneWriteut[out]", actualNumberOfApplications);
            w.writeCString("filenamesOut[out]", filenamesOut, empty ? 0 : filenameLength);
            w.writeCString("parametersOut[out]", parametersOut, empty ? 0 : parametersLength);
            w.writeUInt("parametersLength[in]", parametersLength);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUGetInstructionCount(uint64_t& instructionCount) {
    return logged(
        "VEPUGetInstructionCount", kSwitchGetInstructionCount,
        [&] { return target_->VEPUGetInstructionCount(instructionCount); },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeUInt("instructionCount[out]", instructionCount);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUGetCycleCount(uint64_t& cycleCount, bool systemCycles) {
    return logged(
        "VEPUGetCycleCount", kSwitchGetCycleCount, [&] { return target_->VEPUGetCycleCount(cycleCount, systemCycles); },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeUInt("cycleCount[out]", cycleCount);
            w.writeBool("systemCycles[in]", systemCycles);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPURegGetGroups(uint32_t groupIndex, uint32_t desiredNumOfRegGroups,
                                          uint32_t* actualNumOfRegGroups, nubix::VEPURegGroup_t* regGroups) {
    return logged(
        "VEPURegGetGroups", kSwitchRegGetGroups,
        [&] { return target_->VEPURegGetGroups(groupIndex, desiredNumOfRegGroups, actualNumOfRegGroups, regGroups); },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeUInt("groupIndex[in]", groupIndex);
            w.writeUInt("desiredNumOfRegGroups[in]", desiredNumOfRegGroups);
            w.writeUIntPtr("actualNumOfRegGroups[out]", actualNumOfRegGroups);
            const CountedArray array("reg[out]", desiredNumOfRegGroups, actualNumOfRegGroups);
            w.writeRegGroupList(array.name(), regGroups, array.count);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPURegGetMap(uint32_t groupID, uint32_t startRegisterIndex, uint32_t desiredNumOfRegisters,
                                       uint32_t* actualNumOfRegisters, nubix::VEPURegInfo_t* registers) {
    return logged(
        "VEPURegGetMap", kSwitchRegGetMap,
        [&] {
            return target_->VEPURegGetMap(groupID, startRegisterIndex, desiredNumOfRegisters, actualNumOfRegisters,
                                          registers);
        },
        [&](VEPUReturn_t) {
            const uint32_t filled = filledCount(registers, desiredNumOfRegisters, actualNumOfRegisters);
            for (uint32_t i = 0; i < filled; ++i) {
                state_->registerNames[registers[i].regNumber] = nubix::fieldText(registers[i].name);
            }
        },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeUInt("groupID[in]", groupID);
            w.writeUInt("startRegisterIndex[in]", startRegisterIndex);
            w.writeUInt("desiredNumOfRegisters[in]", desiredNumOfRegisters);
            w.writeUIntPtr("actualNumOfRegisters[out]", actualNumOfRegisters);
            const CountedArray array("reg[out]", desiredNumOfRegisters, actualNumOfRegisters);
            w.writeRegInfoList(array.name(), registers, array.count);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPURegGetCompound(uint32_t reg, uint32_t componentIndex, uint32_t desiredNumOfComponents,
                                            uint32_t* actualNumOfComponents, uint32_t* components) {
    return logged(
        "VEPURegGetCompound", kSwitchRegGetCompound,
        [&] {
            return target_->VEPURegGetCompound(reg, componentIndex, desiredNumOfComponents, actualNumOfComponents,
                                               components);
        },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeUInt("reg[in]", reg);
            w.writeUInt("componentIndex[in]", componentIndex);
            w.writeUInt("desiredNumOfComponents[in]", desiredNumOfComponents);
            w.writeUIntPtr("actualNumOfcomponents[out]", actualNumOfComponents);
            const CountedArray array("components[out]", desiredNumOfComponents, actualNumOfComponents);
            w.writeUInt32Array(array.name(), components, array.count, false);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPURegWrite(uint32_t regCount, nubix::VEPUReg_t* reg, uint32_t* numOfRegsWritten,
                                      uint8_t doSideEffects) {
    return logged(
        "VEPURegWrite", kSwitchRegWrite,
        [&] { return target_->VEPURegWrite(regCount, reg, numOfRegsWritten, doSideEffects); },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeUInt("regCount[in]", regCount);
            const CountedArray array("reg[in/out]", regCount, numOfRegsWritten);
            w.writeRegDataList(array.name(), reg, array.count);
            w.writeUIntPtr("numOfRegsWritten[out]", numOfRegsWritten);
            w.writeUInt("doSideEffects[in]", doSideEffects);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPURegRead(uint32_t regCount, nubix::VEPUReg_t* reg, uint32_t* numRegsRead,
                                     uint8_t doSideEffects) {
    return logged(
        "VEPURegRead", kSwitchRegRead, [&] { return target_->VEPURegRead(regCount, reg, numRegsRead, doSideEffects); },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeUInt("regCount[in]", regCount);
            const CountedArray array("reg[in/out]", regCount, numRegsRead);
            w.writeRegDataList(array.name(), reg, array.count);
            w.writeUIntPtr("numRegsRead[out]", numRegsRead);
            w.writeUInt("doSideEffects[in]", doSideEffects);
            w.writeReturnStatus("return", result);
        });
}

uint64_t VEPULogger::VEPUGetPC(bool* is_virtual) {
    return logged(
        "VEPUGetPC", kSwitchGetPCBool, [&] { return target_->VEPUGetPC(is_virtual); },
        [&](Writer& w, uint64_t result) {
            w.writeBoolPtr("is_virtual[out]", is_virtual);
            w.writeHex("return", result, 16);
        });
}

uint64_t VEPULogger::VEPUGetPC() {
    return logged(
        "VEPUGetPC", kSwitchGetPC, [&] { return target_->VEPUGetPC(); },
        [&](Writer& w, uint64_t result) { w.writeHex("return", result, 16); });
}

VEPUReturn_t VEPULogger::VEPUGetCommitedPCs(uint32_t startIndex, uint32_t desiredCount, uint32_t* actualCount,
                                            uint64_t* pcs) {
    return logged(
        "VEPUCommitedPCs", kSwitchGetCommitedPCs,
        [&] { return target_->VEPUGetCommitedPCs(startIndex, desiredCount, actualCount, pcs); },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeUInt("startIndex[in]", startIndex);
            w.writeUInt("desiredCount[in]", desiredCount);
            w.writeUIntPtr("actualCount[out]", actualCount);
            const CountedArray array("pcs[out]", desiredCount, actualCount);
            w.writeUInt64Array(array.name(), pcs, array.count, false);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUMemGetSpaces(uint32_t startMemSpaceIndex, uint32_t desiredNumOfMemSpaces,
                                          uint32_t* actualNumOfMemSpaces, nubix::VEPUMemSpaceInfo_t* memSpaces) {
    return logged(
        "VEPUMemGetSpaces", kSwitchMemGetSpaces,
        [&] {
            return target_->VEPUMemGetSpaces(startMemSpaceIndex, desiredNumOfMemSpaces, actualNumOfMemSpaces,
                                             memSpaces);
        },
        [&](VEPUReturn_t) {
            const uint32_t filled = filledCount(memSpaces, desiredNumOfMemSpaces, actualNumOfMemSpaces);
            for (uint32_t i = 0; i < filled; ++i) {
                state_->memSpaceNames[memSpaces[i].memSpaceId] = nubix::fieldText(memSpaces[i].memSpaceName);
            }
        },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeUInt("startMemSpaceIndex[in]", startMemSpaceIndex);
            w.writeUInt("desiredNumOfMemSpaces[in]", desiredNumOfMemSpaces);
            w.writeUIntPtr("actualNumOfMemSpaces[out]", actualNumOfMemSpaces);
            const CountedArray array("memSpaces[out]", desiredNumOfMemSpaces, actualNumOfMemSpaces);
            w.writeMemSpaceInfoList(array.name(), memSpaces, array.count);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUMemGetBlocks(uint32_t memorySpace, uint32_t memBlockIndex, uint32_t desiredNumOfMemBlocks,
                                          uint32_t* actualNumOfMemBlocks, nubix::VEPUMemBlockInfo_t* memBlocks) {
    return logged(
        "VEPUMemGetBlocks", kSwitchMemGetBlocks,
        [&] {
            return target_->VEPUMemGetBlocks(memorySpace, memBlockIndex, desiredNumOfMemBlocks, actualNumOfMemBlocks,
                                             memBlocks);
        },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeUInt("memorySpace[in]", memorySpace);
            w.writeUInt("memBlockIndex[in]", memBlockIndex);
            w.writeUInt("desiredNumOfMemBlocks[in]", desiredNumOfMemBlocks);
            w.writeUIntPtr("actualNumOfMemBlocks[out]", actualNumOfMemBlocks);
            const CountedArray array("memBlocks[out]", desiredNumOfMemBlocks, actualNumOfMemBlocks);
            w.writeMemBlockInfoList(array.name(), memBlocks, array.count);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUMemWrite(nubix::VEPUAddress_t startAddress, uint32_t unitsToWrite,
                                      uint32_t unitSizeInBytes, const uint8_t* data, uint32_t* actualNumOfUnitsWritten,
                                      uint8_t doSideEffects) {
    return logged(
        "VEPUMemWrite", kSwitchMemWrite,
        [&] {
            return target_->VEPUMemWrite(startAddress, unitsToWrite, unitSizeInBytes, data, actualNumOfUnitsWritten,
                                         doSideEffects);
        },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeFullAddress("startAddress[in]", startAddress);
            w.writeUInt("unitsToWrite[in]", unitsToWrite);
            w.writeUInt("unitSizeInBytes[in]", unitSizeInBytes);
            // One byte per unit; units of no bytes come with no buffer to read.
            w.writeByteArray("data[in]", data, unitSizeInBytes == 0 ? 0 : unitsToWrite, true);
            w.writeUIntPtr("actualNumOfUnitsWritten[out]", actualNumOfUnitsWritten);
            w.writeUInt("doSideEffects[in]", doSideEffects);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUMemRead(nubix::VEPUAddress_t startAddress, uint32_t unitsToRead, uint32_t unitSizeInBytes,
                                     uint8_t* data, uint32_t* actualNumOfUnitsRead, uint8_t doSideEffects) {
    return logged(
        "VEPUMemRead", kSwitchMemRead,
        [&] {
            return target_->VEPUMemRead(startAddress, unitsToRead, unitSizeInBytes, data, actualNumOfUnitsRead,
                                        doSideEffects);
        },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeFullAddress("startAddress[in]", startAddress);
            w.writeUInt("unitsToRead[in]", unitsToRead);
            w.writeUInt("unitSizeInBytes[in]", unitSizeInBytes);
            const CountedArray array("data[out]", unitsToRead, actualNumOfUnitsRead);
            w.writeByteArray(array.name(), data, unitSizeInBytes == 0 ? 0 : array.count, true);
            w.writeUIntPtr("actualNumOfUnitsRead[out]", actualNumOfUnitsRead);
            w.writeUInt("doSideEffects[in]", doSideEffects);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUMemGetOverlays(uint32_t activeOverlayIndex, uint32_t desiredNumOfActiveOverlays,
                                            uint32_t* actualNumOfActiveOverlays, uint32_t* overlays) {
    return logged(
        "VEPUGetOverlays", kSwitchMemGetOverlays,
        [&] {
            return target_->VEPUMemGetOverlays(activeOverlayIndex, desiredNumOfActiveOverlays,
                                               actualNumOfActiveOverlays, overlays);
        },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeUInt("activeOverlayIndex[in]", activeOverlayIndex);
            w.writeUInt("desiredNumOfActiveOverlays[in]", desiredNumOfActiveOverlays);
            w.writeUIntPtr("actualNumOfActiveOverlays[out]", actualNumOfActiveOverlays);
            const CountedArray array("overlays[out]", desiredNumOfActiveOverlays, actualNumOfActiveOverlays);
            w.writeOverlayIdList(array.name(), overlays, array.count);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUBptGetList(uint32_t startIndex, uint32_t desiredNumOfBpts, uint32_t* actualNumOfBpts,
                                        nubix::VEPUBptInfo_t* breakpoints) {
    return logged(
        "VEPUBptGetList", kSwitchBptGetList,
        [&] { return target_->VEPUBptGetList(startIndex, desiredNumOfBpts, actualNumOfBpts, breakpoints); },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeUInt("startIndex[in]", startIndex);
            w.writeUInt("desiredNumOfBpts[in]", desiredNumOfBpts);
            w.writeUIntPtr("actualNumOfBpts[out]", actualNumOfBpts);
            const CountedArray array("breakpoints[out]", desiredNumOfBpts, actualNumOfBpts);
            w.writeBptList(array.name(), breakpoints, array.count);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUBptRead(uint32_t breakpointId, nubix::VEPUBptRequest_t* requestOut) {
    return logged(
        "VEPUBptRead", kSwitchBptRead, [&] { return target_->VEPUBptRead(breakpointId, requestOut); },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeUInt("breakpointId[in]", breakpointId);
            w.writeBptRequest("requestOut[out]", requestOut);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUBptSet(const nubix::VEPUBptRequest_t* request, uint32_t* breakpointNumber) {
    return logged(
        "VEPUBptSet", kSwitchBptSet, [&] { return target_->VEPUBptSet(request, breakpointNumber); },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeBptRequest("request[in]", request);
            w.writeUIntPtr("breakpoint[out]", breakpointNumber);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUBptClear(uint32_t breakpointId) {
    return logged(
        "VEPUBptClear", kSwitchBptClear, [&] { return target_->VEPUBptClear(breakpointId); },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeUInt("breakpointId[in]", breakpointId);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUBptConfigure(uint32_t breakpointId, uint32_t configuration) {
    return logged(
        "VEPUBptConfigure", kSwitchBptConfigure, [&] { return target_->VEPUBptConfigure(breakpointId, configuration); },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeUInt("breakpointId[in]", breakpointId);
            w.writeBptConfigure("configuration[in]", configuration);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUGetCacheInfo(uint32_t memSpaceID, nubix::VEPUCacheInfo_t* cacheInfo) {
    return logged(
        "VEPUGetCacheInfo", kSwitchGetCacheInfo, [&] { return target_->VEPUGetCacheInfo(memSpaceID, cacheInfo); },
        [&](VEPUReturn_t) {
            if (cacheInfo != nullptr) {
                std::array<uint8_t, 8> geometry{};
                std::memcpy(geometry.data(), cacheInfo, std::min(sizeof geometry, sizeof *cacheInfo));
                state_->cacheGeometry[memSpaceID] = geometry;
            }
        },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeUInt("memSpaceID[in]", memSpaceID);
            w.writeCacheInfo("cacheInfo[out]", cacheInfo);
            w.writeReturnStatus("return", result);
        });
}

namespace {

constexpr std::string_view kUnknownCacheInfo = "unknown ChacheInfo";

// The values of a cache read or write: the line contents are shown only while the cache's geometry is unknown.
void writeCacheLines(Writer& w, bool geometryKnown, const char* dataLabel, const char* tagsLabel, const bool* isDirty,
                     const bool* isValid, uint32_t lines) {
    if (!geometryKnown) {
        w.writeString(dataLabel, kUnknownCacheInfo);
        w.writeString(tagsLabel, kUnknownCacheInfo);
    }
    w.writeBoolArray("is_dirty[out]", isDirty, lines);
    w.writeBoolArray("is_valid[out]", isValid, lines);
}

}  // namespace

VEPUReturn_t VEPULogger::VEPUCacheRead(nubix::VEPUAddress_t addr, uint32_t linesToRead, uint8_t* data, uint8_t* tags,
                                       bool* is_dirty, bool* is_valid, uint32_t* numLinesRead, uint8_t doSideEffects) {
    bool geometryKnown = false;
    return logged(
        "VEPUCacheRead", kSwitchCacheRead,
        [&] {
            {
                std::lock_guard lock(state_->mutex);
                geometryKnown = state_->cacheGeometry.count(addr.location.spaceId) != 0;
            }
            return target_->VEPUCacheRead(addr, linesToRead, data, tags, is_dirty, is_valid, numLinesRead,
                                          doSideEffects);
        },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeAddress("addr[in]", addr.location);
            w.writeUInt("linesToRead[in]", linesToRead);
            if (numLinesRead != nullptr) {
                writeCacheLines(w, geometryKnown, "data[out]", "tags[out]", is_dirty, is_valid,
                                std::min(*numLinesRead, linesToRead));
            }
            w.writeUIntPtr("numLinesRead[out]", numLinesRead);
            w.writeBool("doSideEffects[in]", doSideEffects != 0);
            w.writeReturnStatus("return", result);
        });
}

VEPUReturn_t VEPULogger::VEPUCacheWrite(nubix::VEPUAddress_t addr, uint32_t linesToWrite, const uint8_t* data,
                                        const uint8_t* tags, const bool* is_dirty, const bool* is_valid,
                                        uint32_t* numLinesWritten, uint8_t doSideEffects) {
    bool geometryKnown = false;
    return logged(
        "VEPUCacheWrite", kSwitchCacheWrite,
        [&] {
            {
                std::lock_guard lock(state_->mutex);
                geometryKnown = state_->cacheGeometry.count(addr.location.spaceId) != 0;
            }
            return target_->VEPUCacheWrite(addr, linesToWrite, data, tags, is_dirty, is_valid, numLinesWritten,
                                           doSideEffects);
        },
        [&](Writer& w, VEPUReturn_t result) {
            w.writeAddress("addr[in]", addr.location);
            w.writeUInt("linesToWrite[in]", linesToWrite);
            if (numLinesWritten != nullptr) {
                writeCacheLines(w, geometryKnown, "data[in]", "tags[in]", is_dirty, is_valid,
                                std::min(*numLinesWritten, linesToWrite));
            }
            w.writeUIntPtr("numLinesWritten[out]", numLinesWritten);
            w.writeBool("doSideEffects[in]", doSideEffects != 0);
            w.writeReturnStatus("return", result);
        });
}

nubix::VEPUAddress_t VEPULogger::VEPUVirtualToPhysical(nubix::VEPUAddress_t vaddr) {
    return logged(
        "VEPU.VirtualToPhysical", kSwitchVirtualToPhysical, [&] { return target_->VEPUVirtualToPhysical(vaddr); },
        [&](Writer& w, const nubix::VEPUAddress_t& result) {
            w.writeFullAddress("vaddr[in]", vaddr);
            w.writeFullAddress("return", result);
        });
}

nubix::VEPUAddress_t VEPULogger::VEPUPhysicalToVirtual(nubix::VEPUAddress_t paddr) {
    return logged(
        "VEPU.PhysicalToVirtual", kSwitchPhysicalToVirtual, [&] { return target_->VEPUPhysicalToVirtual(paddr); },
        [&](Writer& w, const nubix::VEPUAddress_t& result) {
            w.writeFullAddress("paddr[in]", paddr);
            w.writeFullAddress("return", result);
        });
}

nubix::VEPUReturn_t VEPULogger::VEPUXfaceAddCallback(nubix::VEPUCallbackObj* callback, const uint8_t* enableFlags) {
    CallbackEntry* entry = nullptr;
    return logged(
        "VEPUXfaceAddCallback", kSwitchXfaceAddCallback,
        [&] {
            VEPUCallbackLogger* substitute = nullptr;
            if (callback != nullptr) {
                std::lock_guard lock(state_->mutex);
                for (auto& candidate : callbackLoggers_) {
                    if (candidate->logger->client() == callback) {
                        entry = candidate.get();
                    }
                }
                if (entry == nullptr) {
                    callbackLoggers_.push_back(std::make_unique<CallbackEntry>());
                    entry = callbackLoggers_.back().get();
                    entry->logger = std::make_unique<VEPUCallbackLogger>(state_, callback);
                }
                substitute = entry->logger.get();
            }
            return target_->VEPUXfaceAddCallback(substitute, enableFlags);
        },
        [&](VEPUReturn_t result) {
            if (entry != nullptr && result == nubix::VEPU_STATUS_OK) {
                entry->heldByTarget = true;
            }
        },
        [&](auto& w, nubix::VEPUReturn_t result) {
            w.writePointer("callback[in]", callback);
            w.writeCharArray("enable[in]", reinterpret_cast<const char*>(enableFlags),
                             static_cast<uint32_t>(nubix::VEPU_CALLBACK_ENABLE_COUNT));
            w.writeReturnStatus("return", result);
        });
}

nubix::VEPUReturn_t VEPULogger::VEPUXfaceRemoveCallback(nubix::VEPUCallbackObj* callback) {
    CallbackEntry* entry = nullptr;
    return logged(
        "VEPUXfaceRemoveCallback", kSwitchXfaceRemoveCallback,
        [&] {
            {
                std::lock_guard lock(state_->mutex);
                for (auto& candidate : callbackLoggers_) {
                    if (callback != nullptr && candidate->logger->client() == callback) {
                        entry = candidate.get();
                    }
                }
            }
            return target_->VEPUXfaceRemoveCallback(entry != nullptr ? entry->logger.get() : nullptr);
        },
        [&](VEPUReturn_t result) {
            // The callback logger stays: the target may still be finishing a callback through it.
            if (entry != nullptr && result == nubix::VEPU_STATUS_OK) {
                entry->heldByTarget = false;
            }
        },
        [&](auto& w, nubix::VEPUReturn_t result) {
            w.writePointer("callback[in]", callback);
            w.writeReturnStatus("return", result);
        });
}

nubix::VEPUDisassembler* VEPULogger::VEPUGetDisassembler() {
    auto wrap = [this](nubix::VEPUDisassembler* disassembler) -> nubix::VEPUDisassembler* {
        if (disassembler == nullptr) {
            return nullptr;
        }
        std::lock_guard lock(state_->mutex);
        auto& logger = disassemblerLoggers_[disassembler];
        if (!logger) {
            logger = std::make_unique<VEPUDisassemblerLogger>(disassembler, state_);
        }
        return logger.get();
    };
    bool selected = false;
    {
        std::lock_guard lock(state_->mutex);
        selected =
            state_->callFlags[kSwitchGetDisassembler] && state_->isInCallWindow(state_->writer.getCallNumber() + 1);
    }
    if (!selected) {
        return wrap(target_->VEPUGetDisassembler());
    }
    // Decided once, before the call: the element is written whole or not at all.
    static const bool kAlwaysOn = true;
    nubix::VEPUDisassembler* disassembler = runLoggedCall(
        *state_, "VEPUGetDisassembler", &kAlwaysOn, nullptr, [&] { return target_->VEPUGetDisassembler(); },
        KeepNothing{}, [&](auto& w, nubix::VEPUDisassembler* result) { w.writePointer("return", result); });
    return wrap(disassembler);
}

}  // namespace VEPU2Logger
