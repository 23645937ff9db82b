#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "interfaces/nubix/VEPU.h"
#include "logger/LogFileNames.h"

namespace nubix {
class VEPUCallbackObj;
class VEPUDisassembler;
}  // namespace nubix

namespace VEPU2Logger {

struct CallLogState;
class VEPUCallbackLogger;
class VEPUDisassemblerLogger;

class VEPULoggerException : public std::runtime_error {
public:
    explicit VEPULoggerException(const std::string& message) : std::runtime_error(message) {}
};

// Stands in front of a target's debug interface: forwards every call to it unchanged and records the call, its
// arguments and its results in an XML call log. Callback objects that a debugger registers, and the target's
// disassembler, are wrapped so that calls in the other direction land in the same log.
//
// Any thread may call it. The log is written under one lock, which is never held while the target, its
// disassembler or a callback object runs. The target is borrowed and must outlive the logger; it is never
// touched by the destructor. The logger never changes a status and throws nothing of its own.
class VEPULogger : public nubix::VEPU {
public:
    // Opens the log logName-<process id>.xml at once. parameterFileName, when not empty, names a file that switches
    // methods off and sets the call-number window. Throws VEPULoggerException for a null target.
    VEPULogger(nubix::VEPU* target, std::string logName, std::string parameterFileName);
    ~VEPULogger() override;
    VEPULogger(const VEPULogger&) = delete;
    VEPULogger& operator=(const VEPULogger&) = delete;

    // The file the log is written to.
    const std::string& logFileName() const;

    nubix::RQInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    nubix::VEPUReturn_t VEPUXfaceGetFeatures(nubix::VEPUTargetFeatures_t* features) override;
    nubix::VEPUReturn_t VEPUXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength,
                                          char* errorMessage) override;
    nubix::VEPUReturn_t VEPUXfaceAddCallback(nubix::VEPUCallbackObj* callback, const uint8_t* enableFlags) override;
    nubix::VEPUReturn_t VEPUXfaceRemoveCallback(nubix::VEPUCallbackObj* callback) override;
    nubix::VEPUReturn_t VEPUXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                        char* response) override;
    nubix::VEPUReturn_t VEPUGetTargetInfo(nubix::VEPUTargetInfo_t* targetInfo) override;
    nubix::VEPUReturn_t VEPUGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams, uint32_t* actualNumOfParams,
                                          nubix::VEPUParameterInfo_t* params) override;
    nubix::VEPUReturn_t VEPUGetParameterInfo(const char* parameterName, nubix::VEPUParameterInfo_t* param) override;
    nubix::VEPUReturn_t VEPUGetParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead,
                                               nubix::VEPUParameterValue_t* paramValuesOut) override;
    nubix::VEPUReturn_t VEPUSetParameters(uint32_t parameterCount, const nubix::VEPUParameterValue_t* parameters,
                                          nubix::VEPUFactoryErrorMessage_t* error) override;
    nubix::VEPUReturn_t VEPUExecGetModes(uint32_t startModeIndex, uint32_t desiredNumOfModes,
                                         uint32_t* actualNumOfModes, nubix::VEPUExecMode_t* execModes) override;
    nubix::VEPUReturn_t VEPUExecGetResetLevels(uint32_t startResetLevelIndex, uint32_t desiredNumOfResetLevels,
                                               uint32_t* actualNumOfResetLevels,
                                               nubix::VEPUResetLevel_t* resetLevels) override;
    nubix::VEPUReturn_t VEPUExecSetMode(uint32_t execMode) override;
    nubix::VEPUReturn_t VEPUExecGetMode(uint32_t* execMode) override;
    nubix::VEPUReturn_t VEPUExecSingleStep(uint32_t instructionCount, bool stepCycle, bool stepOver) override;
    nubix::VEPUReturn_t VEPUExecReset(uint32_t resetLevel) override;
    nubix::VEPUReturn_t VEPUExecContinue() override;
    nubix::VEPUReturn_t VEPUExecStop() override;
    nubix::VEPUReturn_t VEPUExecGetExceptions(uint32_t startExceptionIndex, uint32_t desiredNumOfExceptions,
                                              uint32_t* actualNumOfExceptions,
                                              nubix::VEPUException_t* exceptions) override;
    nubix::VEPUReturn_t VEPUExecAssertException(uint32_t exception, uint32_t action) override;
    nubix::VEPUReturn_t VEPUExecGetPipeStages(uint32_t startPipeStageIndex, uint32_t desiredNumOfPipeStages,
                                              uint32_t* actualNumOfPipeStages,
                                              nubix::VEPUPipeStage_t* pipeStages) override;
    nubix::VEPUReturn_t VEPUExecGetPipeStageFields(uint32_t startPipeStageFieldIndex,
                                                   uint32_t desiredNumOfPipeStageFields,
                                                   uint32_t* actualNumOfPipeStageFields,
                                                   nubix::VEPUPipeStageField_t* pipeStageFields) override;
    nubix::VEPUReturn_t VEPUExecLoadApplication(const char* filename, bool loadData, bool verbose,
                                                const char* parameters) override;
    nubix::VEPUReturn_t VEPUExecUnloadApplication(const char* filename) override;
    nubix::VEPUReturn_t VEPUExecGetLoadedApplications(uint32_t startIndex, uint32_t desiredNumberOfApplications,
                                                      uint32_t* actualNumberOfApplications, char* filenamesOut,
                                                      uint32_t filenameLength, char* parametersOut,
                                                      uint32_t parametersLength) override;
    nubix::VEPUReturn_t VEPUGetInstructionCount(uint64_t& instructionCount) override;
    nubix::VEPUReturn_t VEPUGetCycleCount(uint64_t& cycleCount, bool systemCycles) override;
    nubix::VEPUReturn_t VEPURegGetGroups(uint32_t groupIndex, uint32_t desiredNumOfRegGroups,
                                         uint32_t* actualNumOfRegGroups, nubix::VEPURegGroup_t* regGroups) override;
    nubix::VEPUReturn_t VEPURegGetMap(uint32_t groupID, uint32_t startRegisterIndex, uint32_t desiredNumOfRegisters,
                                      uint32_t* actualNumOfRegisters, nubix::VEPURegInfo_t* registers) override;
    nubix::VEPUReturn_t VEPURegGetCompound(uint32_t reg, uint32_t componentIndex, uint32_t desiredNumOfComponents,
                                           uint32_t* actualNumOfComponents, uint32_t* components) override;
    nubix::VEPUReturn_t VEPURegWrite(uint32_t regCount, nubix::VEPUReg_t* reg, uint32_t* numOfRegsWritten,
                                     uint8_t doSideEffects) override;
    nubix::VEPUReturn_t VEPURegRead(uint32_t regCount, nubix::VEPUReg_t* reg, uint32_t* numRegsRead,
                                    uint8_t doSideEffects) override;
    uint64_t VEPUGetPC(bool* is_virtual) override;
    uint64_t VEPUGetPC() override;
    nubix::VEPUReturn_t VEPUGetCommitedPCs(uint32_t startIndex, uint32_t desiredCount, uint32_t* actualCount,
                                           uint64_t* pcs) override;
    nubix::VEPUReturn_t VEPUMemGetSpaces(uint32_t startMemSpaceIndex, uint32_t desiredNumOfMemSpaces,
                                         uint32_t* actualNumOfMemSpaces, nubix::VEPUMemSpaceInfo_t* memSpaces) override;
    nubix::VEPUReturn_t VEPUMemGetBlocks(uint32_t memorySpace, uint32_t memBlockIndex, uint32_t desiredNumOfMemBlocks,
                                         uint32_t* actualNumOfMemBlocks, nubix::VEPUMemBlockInfo_t* memBlocks) override;
    nubix::VEPUReturn_t VEPUMemWrite(nubix::VEPUAddress_t startAddress, uint32_t unitsToWrite, uint32_t unitSizeInBytes,
                                     const uint8_t* data, uint32_t* actualNumOfUnitsWritten,
                                     uint8_t doSideEffects) override;
    nubix::VEPUReturn_t VEPUMemRead(nubix::VEPUAddress_t startAddress, uint32_t unitsToRead, uint32_t unitSizeInBytes,
                                    uint8_t* data, uint32_t* actualNumOfUnitsRead, uint8_t doSideEffects) override;
    nubix::VEPUReturn_t VEPUMemGetOverlays(uint32_t activeOverlayIndex, uint32_t desiredNumOfActiveOverlays,
                                           uint32_t* actualNumOfActiveOverlays, uint32_t* overlays) override;
    nubix::VEPUReturn_t VEPUBptGetList(uint32_t startIndex, uint32_t desiredNumOfBpts, uint32_t* actualNumOfBpts,
                                       nubix::VEPUBptInfo_t* breakpoints) override;
    nubix::VEPUReturn_t VEPUBptRead(uint32_t breakpointId, nubix::VEPUBptRequest_t* requestOut) override;
    nubix::VEPUReturn_t VEPUBptSet(const nubix::VEPUBptRequest_t* request, uint32_t* breakpointNumber) override;
    nubix::VEPUReturn_t VEPUBptClear(uint32_t breakpointId) override;
    nubix::VEPUReturn_t VEPUBptConfigure(uint32_t breakpointId, uint32_t configuration) override;
    nubix::VEPUReturn_t VEPUGetCacheInfo(uint32_t memSpaceID, nubix::VEPUCacheInfo_t* cacheInfo) override;
    nubix::VEPUReturn_t VEPUCacheRead(nubix::VEPUAddress_t addr, uint32_t linesToRead, uint8_t* data, uint8_t* tags,
                                      bool* is_dirty, bool* is_valid, uint32_t* numLinesRead,
                                      uint8_t doSideEffects) override;
    nubix::VEPUReturn_t VEPUCacheWrite(nubix::VEPUAddress_t addr, uint32_t linesToWrite, const uint8_t* data,
                                       const uint8_t* tags, const bool* is_dirty, const bool* is_valid,
                                       uint32_t* numLinesWritten, uint8_t doSideEffects) override;
    nubix::VEPUDisassembler* VEPUGetDisassembler() override;
    nubix::VEPUAddress_t VEPUVirtualToPhysical(nubix::VEPUAddress_t vaddr) override;
    nubix::VEPUAddress_t VEPUPhysicalToVirtual(nubix::VEPUAddress_t paddr) override;

private:
    struct CallbackEntry {
        std::unique_ptr<VEPUCallbackLogger> logger;
        bool heldByTarget = false;  // the target accepted it and has not given it back
    };

    void readParameterFile(const std::string& fileName);
    template <class Forward, class Write>
    decltype(auto) logged(const char* method, size_t switchIndex, Forward&& forward, Write&& write);
    template <class Forward, class Keep, class Write>
    decltype(auto) logged(const char* method, size_t switchIndex, Forward&& forward, Keep&& keep, Write&& write);

    nubix::VEPU* target_;
    std::shared_ptr<CallLogState> state_;
    // Both guarded by state_->mutex. Callback loggers stay, once made, until the logger is destroyed: the target may
    // still be calling one that was removed.
    std::vector<std::unique_ptr<CallbackEntry>> callbackLoggers_;
    std::map<nubix::VEPUDisassembler*, std::unique_ptr<VEPUDisassemblerLogger>> disassemblerLoggers_;
};

}  // namespace VEPU2Logger
