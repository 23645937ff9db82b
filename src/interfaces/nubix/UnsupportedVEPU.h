#pragma once

#include <cstdint>

#include "interfaces/nubix/VEPU.h"

namespace nubix {

// A VEPU target that supports nothing, for targets that implement only a few operations: every operation that
// returns a status answers VEPU_STATUS_CmdNotSupported, both VEPUGetPC return 0, VEPUGetDisassembler returns null
// and the address translations return an all-zero address. None touches its arguments. ObtainInterface is left to
// the derived class, which decides which faces it answers.
class UnsupportedVEPU : public VEPU {
public:
    VEPUReturn_t VEPUXfaceGetFeatures(VEPUTargetFeatures_t* features) override;
    VEPUReturn_t VEPUXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength,
                                   char* errorMessage) override;
    VEPUReturn_t VEPUXfaceAddCallback(VEPUCallbackObj* callback, const uint8_t* enableFlags) override;
    VEPUReturn_t VEPUXfaceRemoveCallback(VEPUCallbackObj* callback) override;
    VEPUReturn_t VEPUXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                 char* response) override;
    VEPUReturn_t VEPUGetTargetInfo(VEPUTargetInfo_t* targetInfo) override;
    VEPUReturn_t VEPUGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams, uint32_t* actualNumOfParams,
                                   VEPUParameterInfo_t* params) override;
    VEPUReturn_t VEPUGetParameterInfo(const char* parameterName, VEPUParameterInfo_t* param) override;
    VEPUReturn_t VEPUGetParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead,
                                        VEPUParameterValue_t* paramValuesOut) override;
    VEPUReturn_t VEPUSetParameters(uint32_t parameterCount, const VEPUParameterValue_t* parameters,
                                   VEPUFactoryErrorMessage_t* error) override;
    VEPUReturn_t VEPUExecGetModes(uint32_t startModeIndex, uint32_t desiredNumOfModes, uint32_t* actualNumOfModes,
                                  VEPUExecMode_t* execModes) override;
    VEPUReturn_t VEPUExecGetResetLevels(uint32_t startResetLevelIndex, uint32_t desiredNumOfResetLevels,
                                        uint32_t* actualNumOfResetLevels, VEPUResetLevel_t* resetLevels) override;
    VEPUReturn_t VEPUExecSetMode(uint32_t execMode) override;
    VEPUReturn_t VEPUExecGetMode(uint32_t* execMode) override;
    VEPUReturn_t VEPUExecSingleStep(uint32_t instructionCount, bool stepCycle, bool stepOver) override;
    VEPUReturn_t VEPUExecReset(uint32_t resetLevel) override;
    VEPUReturn_t VEPUExecContinue() override;
    VEPUReturn_t VEPUExecStop() override;
    VEPUReturn_t VEPUExecGetExceptions(uint32_t startExceptionIndex, uint32_t desiredNumOfExceptions,
                                       uint32_t* actualNumOfExceptions, VEPUException_t* exceptions) override;
    VEPUReturn_t VEPUExecAssertException(uint32_t exception, uint32_t action) override;
    VEPUReturn_t VEPUExecGetPipeStages(uint32_t startPipeStageIndex, uint32_t desiredNumOfPipeStages,
                                       uint32_t* actualNumOfPipeStages, VEPUPipeStage_t* pipeStages) override;
    VEPUReturn_t VEPUExecGetPipeStageFields(uint32_t startPipeStageFieldIndex, uint32_t desiredNumOfPipeStageFields,
                                            uint32_t* actualNumOfPipeStageFields,
                                            VEPUPipeStageField_t* pipeStageFields) override;
    VEPUReturn_t VEPUExecLoadApplication(const char* filename, bool loadData, bool verbose,
                                         const char* parameters) override;
    VEPUReturn_t VEPUExecUnloadApplication(const char* filename) override;
    VEPUReturn_t VEPUExecGetLoadedApplications(uint32_t startIndex, uint32_t desiredNumberOfApplications,
                                               uint32_t* actualNumberOfApplications, char* filenamesOut,
                                               uint32_t filenameLength, char* parametersOut,
                                               uint32_t parametersLength) override;
    VEPUReturn_t VEPUGetInstructionCount(uint64_t& instructionCount) override;
    VEPUReturn_t VEPUGetCycleCount(uint64_t& cycleCount, bool systemCycles) override;
    VEPUReturn_t VEPURegGetGroups(uint32_t groupIndex, uint32_t desiredNumOfRegGroups, uint32_t* actualNumOfRegGroups,
                                  VEPURegGroup_t* regGroups) override;
    VEPUReturn_t VEPURegGetMap(uint32_t groupID, uint32_t startRegisterIndex, uint32_t desiredNumOfRegisters,
                               uint32_t* actualNumOfRegisters, VEPURegInfo_t* registers) override;
    VEPUReturn_t VEPURegGetCompound(uint32_t reg, uint32_t componentIndex, uint32_t desiredNumOfComponents,
                                    uint32_t* actualNumOfComponents, uint32_t* components) override;
    VEPUReturn_t VEPURegWrite(uint32_t regCount, VEPUReg_t* reg, uint32_t* numOfRegsWritten,
                              uint8_t doSideEffects) override;
    VEPUReturn_t VEPURegRead(uint32_t regCount, VEPUReg_t* reg, uint32_t* numRegsRead, uint8_t doSideEffects) override;
    uint64_t VEPUGetPC(bool* is_virtual) override;
    uint64_t VEPUGetPC() override;
    VEPUReturn_t VEPUGetCommitedPCs(uint32_t startIndex, uint32_t desiredCount, uint32_t* actualCount,
                                    uint64_t* pcs) override;
    VEPUReturn_t VEPUMemGetSpaces(uint32_t startMemSpaceIndex, uint32_t desiredNumOfMemSpaces,
                                  uint32_t* actualNumOfMemSpaces, VEPUMemSpaceInfo_t* memSpaces) override;
    VEPUReturn_t VEPUMemGetBlocks(uint32_t memorySpace, uint32_t memBlockIndex, uint32_t desiredNumOfMemBlocks,
                                  uint32_t* actualNumOfMemBlocks, VEPUMemBlockInfo_t* memBlocks) override;
    VEPUReturn_t VEPUMemWrite(VEPUAddress_t startAddress, uint32_t unitsToWrite, uint32_t unitSizeInBytes,
                              const uint8_t* data, uint32_t* actualNumOfUnitsWritten, uint8_t doSideEffects) override;
    VEPUReturn_t VEPUMemRead(VEPUAddress_t startAddress, uint32_t unitsToRead, uint32_t unitSizeInBytes, uint8_t* data,
                             uint32_t* actualNumOfUnitsRead, uint8_t doSideEffects) override;
    VEPUReturn_t VEPUMemGetOverlays(uint32_t activeOverlayIndex, uint32_t desiredNumOfActiveOverlays,
                                    uint32_t* actualNumOfActiveOverlays, uint32_t* overlays) override;
    VEPUReturn_t VEPUBptGetList(uint32_t startIndex, uint32_t desiredNumOfBpts, uint32_t* actualNumOfBpts,
                                VEPUBptInfo_t* breakpoints) override;
    VEPUReturn_t VEPUBptRead(uint32_t breakpointId, VEPUBptRequest_t* requestOut) override;
    VEPUReturn_t VEPUBptSet(const VEPUBptRequest_t* request, uint32_t* breakpointNumber) override;
    VEPUReturn_t VEPUBptClear(uint32_t breakpointId) override;
    VEPUReturn_t VEPUBptConfigure(uint32_t breakpointId, uint32_t configuration) override;
    VEPUReturn_t VEPUGetCacheInfo(uint32_t memSpaceID, VEPUCacheInfo_t* cacheInfo) override;
    VEPUReturn_t VEPUCacheRead(VEPUAddress_t addr, uint32_t linesToRead, uint8_t* data, uint8_t* tags, bool* is_dirty,
                               bool* is_valid, uint32_t* numLinesRead, uint8_t doSideEffects) override;
    VEPUReturn_t VEPUCacheWrite(VEPUAddress_t addr, uint32_t linesToWrite, const uint8_t* data, const uint8_t* tags,
                                const bool* is_dirty, const bool* is_valid, uint32_t* numLinesWritten,
                                uint8_t doSideEffects) override;
    VEPUDisassembler* VEPUGetDisassembler() override;
    VEPUAddress_t VEPUVirtualToPhysical(VEPUAddress_t vaddr) override;
    VEPUAddress_t VEPUPhysicalToVirtual(VEPUAddress_t paddr) override;
};

}  // namespace nubix
