#pragma once

#include <cstdint>

#include "interfaces/nubix/RQInterface.h"
#include "interfaces/nubix/VEPUAddress.h"
#include "interfaces/nubix/VEPUReturn.h"

namespace nubix {

class VEPUCallbackObj;
class VEPUDisassembler;
struct VEPUBptInfo_t;
struct VEPUBptRequest_t;
struct VEPUCacheInfo_t;
struct VEPUException_t;
struct VEPUExecMode_t;
struct VEPUFactoryErrorMessage_t;
struct VEPUMemBlockInfo_t;
struct VEPUMemSpaceInfo_t;
struct VEPUParameterInfo_t;
struct VEPUParameterValue_t;
struct VEPUPipeStageField_t;
struct VEPUPipeStage_t;
struct VEPUReg_t;
struct VEPURegGroup_t;
struct VEPURegInfo_t;
struct VEPUResetLevel_t;
struct VEPUTargetFeatures_t;
struct VEPUTargetInfo_t;

// The debug interface of one target: its description, run control, registers, memory, breakpoints and caches.
//
// Every operation that returns VEPUReturn_t reports failures only through it and never throws; an operation the
// target does not implement returns VEPU_STATUS_CmdNotSupported. After a status other than VEPU_STATUS_OK a caller
// may ask VEPUXfaceGetError for the target's last error text. Pointers handed in are borrowed for the call.
//
// List operations take (start index, desired count, actual count out, array out): they copy at most desired records,
// beginning with the one at the start index, into consecutive elements, and set the actual count to the number
// copied. A start index at or beyond the end gives an actual count of 0 and VEPU_STATUS_OK; a null actual count or
// array gives VEPU_STATUS_IllegalArgument. Implementations state any difference.
//
// Thread: callers are the debug server's thread ("CV VEPU Server") and the simulation thread (the Kova adapters of
// components, and the loads and listings of the command line), so two calls may overlap. An implementation whose
// state belongs to the simulation thread hands each call there, as dov_vepu_target does through the engine's
// runRunnable, and answers VEPU_STATUS_TargetBusy when the engine refuses the work.
//
// The order of the operations is part of the interface.
class VEPU : public RQInterface {
public:
    static constexpr const char* kInterfaceName = "nubix.VEPU2";
    static constexpr uint32_t kInterfaceRevision = 0;

    virtual VEPUReturn_t VEPUXfaceGetFeatures(VEPUTargetFeatures_t* features) = 0;
    // Writes at most maxMessageLength characters of the last error text, terminator included; the reported length
    // includes the terminator.
    virtual VEPUReturn_t VEPUXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength,
                                           char* errorMessage) = 0;
    // enableFlags holds VEPU_CALLBACK_ENABLE_COUNT bytes, indexed by VEPUCallbackKind_t; non-zero enables a kind.
    // The callback object stays borrowed until VEPUXfaceRemoveCallback.
    virtual VEPUReturn_t VEPUXfaceAddCallback(VEPUCallbackObj* callback, const uint8_t* enableFlags) = 0;
    virtual VEPUReturn_t VEPUXfaceRemoveCallback(VEPUCallbackObj* callback) = 0;
    // commandLength includes the terminating zero of command.
    virtual VEPUReturn_t VEPUXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                         char* response) = 0;
    virtual VEPUReturn_t VEPUGetTargetInfo(VEPUTargetInfo_t* targetInfo) = 0;

    virtual VEPUReturn_t VEPUGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                           uint32_t* actualNumOfParams, VEPUParameterInfo_t* params) = 0;
    virtual VEPUReturn_t VEPUGetParameterInfo(const char* parameterName, VEPUParameterInfo_t* param) = 0;
    // Each record's parameterID selects the parameter; the rest of the record is filled in.
    virtual VEPUReturn_t VEPUGetParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead,
                                                VEPUParameterValue_t* paramValuesOut) = 0;
    virtual VEPUReturn_t VEPUSetParameters(uint32_t parameterCount, const VEPUParameterValue_t* parameters,
                                           VEPUFactoryErrorMessage_t* error) = 0;

    virtual VEPUReturn_t VEPUExecGetModes(uint32_t startModeIndex, uint32_t desiredNumOfModes,
                                          uint32_t* actualNumOfModes, VEPUExecMode_t* execModes) = 0;
    virtual VEPUReturn_t VEPUExecGetResetLevels(uint32_t startResetLevelIndex, uint32_t desiredNumOfResetLevels,
                                                uint32_t* actualNumOfResetLevels, VEPUResetLevel_t* resetLevels) = 0;
    virtual VEPUReturn_t VEPUExecSetMode(uint32_t execMode) = 0;
    virtual VEPUReturn_t VEPUExecGetMode(uint32_t* execMode) = 0;
    virtual VEPUReturn_t VEPUExecSingleStep(uint32_t instructionCount, bool stepCycle, bool stepOver) = 0;
    virtual VEPUReturn_t VEPUExecReset(uint32_t resetLevel) = 0;
    virtual VEPUReturn_t VEPUExecContinue() = 0;
    virtual VEPUReturn_t VEPUExecStop() = 0;
    virtual VEPUReturn_t VEPUExecGetExceptions(uint32_t startExceptionIndex, uint32_t desiredNumOfExceptions,
                                               uint32_t* actualNumOfExceptions, VEPUException_t* exceptions) = 0;
    // action is a VEPUExceptionAction_t.
    virtual VEPUReturn_t VEPUExecAssertException(uint32_t exception, uint32_t action) = 0;
    virtual VEPUReturn_t VEPUExecGetPipeStages(uint32_t startPipeStageIndex, uint32_t desiredNumOfPipeStages,
                                               uint32_t* actualNumOfPipeStages, VEPUPipeStage_t* pipeStages) = 0;
    virtual VEPUReturn_t VEPUExecGetPipeStageFields(uint32_t startPipeStageFieldIndex,
                                                    uint32_t desiredNumOfPipeStageFields,
                                                    uint32_t* actualNumOfPipeStageFields,
                                                    VEPUPipeStageField_t* pipeStageFields) = 0;
    virtual VEPUReturn_t VEPUExecLoadApplication(const char* filename, bool loadData, bool verbose,
                                                 const char* parameters) = 0;
    virtual VEPUReturn_t VEPUExecUnloadApplication(const char* filename) = 0;
    // The two buffers hold desiredNumberOfApplications texts of filenameLength and parametersLength characters.
    virtual VEPUReturn_t VEPUExecGetLoadedApplications(uint32_t startIndex, uint32_t desiredNumberOfApplications,
                                                       uint32_t* actualNumberOfApplications, char* filenamesOut,
                                                       uint32_t filenameLength, char* parametersOut,
                                                       uint32_t parametersLength) = 0;
    virtual VEPUReturn_t VEPUGetInstructionCount(uint64_t& instructionCount) = 0;
    virtual VEPUReturn_t VEPUGetCycleCount(uint64_t& cycleCount, bool systemCycles) = 0;

    // groupIndex is a list index; VEPURegGetMap takes a groupID, or VEPU_REG_ALLGROUPS.
    virtual VEPUReturn_t VEPURegGetGroups(uint32_t groupIndex, uint32_t desiredNumOfRegGroups,
                                          uint32_t* actualNumOfRegGroups, VEPURegGroup_t* regGroups) = 0;
    virtual VEPUReturn_t VEPURegGetMap(uint32_t groupID, uint32_t startRegisterIndex, uint32_t desiredNumOfRegisters,
                                       uint32_t* actualNumOfRegisters, VEPURegInfo_t* registers) = 0;
    virtual VEPUReturn_t VEPURegGetCompound(uint32_t reg, uint32_t componentIndex, uint32_t desiredNumOfComponents,
                                            uint32_t* actualNumOfComponents, uint32_t* components) = 0;
    // The target sets isUndefined in a record it could not access.
    virtual VEPUReturn_t VEPURegWrite(uint32_t regCount, VEPUReg_t* reg, uint32_t* numOfRegsWritten,
                                      uint8_t doSideEffects) = 0;
    // The records' regNumber fields select the registers; their values are filled in.
    virtual VEPUReturn_t VEPURegRead(uint32_t regCount, VEPUReg_t* reg, uint32_t* numRegsRead,
                                     uint8_t doSideEffects) = 0;
    virtual uint64_t VEPUGetPC(bool* is_virtual) = 0;
    virtual uint64_t VEPUGetPC() = 0;
    virtual VEPUReturn_t VEPUGetCommitedPCs(uint32_t startIndex, uint32_t desiredCount, uint32_t* actualCount,
                                            uint64_t* pcs) = 0;

    virtual VEPUReturn_t VEPUMemGetSpaces(uint32_t startMemSpaceIndex, uint32_t desiredNumOfMemSpaces,
                                          uint32_t* actualNumOfMemSpaces, VEPUMemSpaceInfo_t* memSpaces) = 0;
    virtual VEPUReturn_t VEPUMemGetBlocks(uint32_t memorySpace, uint32_t memBlockIndex, uint32_t desiredNumOfMemBlocks,
                                          uint32_t* actualNumOfMemBlocks, VEPUMemBlockInfo_t* memBlocks) = 0;
    // data holds unitsToWrite * unitSizeInBytes bytes.
    virtual VEPUReturn_t VEPUMemWrite(VEPUAddress_t startAddress, uint32_t unitsToWrite, uint32_t unitSizeInBytes,
                                      const uint8_t* data, uint32_t* actualNumOfUnitsWritten,
                                      uint8_t doSideEffects) = 0;
    // data has room for unitsToRead * unitSizeInBytes bytes.
    virtual VEPUReturn_t VEPUMemRead(VEPUAddress_t startAddress, uint32_t unitsToRead, uint32_t unitSizeInBytes,
                                     uint8_t* data, uint32_t* actualNumOfUnitsRead, uint8_t doSideEffects) = 0;
    virtual VEPUReturn_t VEPUMemGetOverlays(uint32_t activeOverlayIndex, uint32_t desiredNumOfActiveOverlays,
                                            uint32_t* actualNumOfActiveOverlays, uint32_t* overlays) = 0;

    virtual VEPUReturn_t VEPUBptGetList(uint32_t startIndex, uint32_t desiredNumOfBpts, uint32_t* actualNumOfBpts,
                                        VEPUBptInfo_t* breakpoints) = 0;
    virtual VEPUReturn_t VEPUBptRead(uint32_t breakpointId, VEPUBptRequest_t* requestOut) = 0;
    virtual VEPUReturn_t VEPUBptSet(const VEPUBptRequest_t* request, uint32_t* breakpointNumber) = 0;
    // VEPU_BPT_ALL_TEMPORARY clears every temporary breakpoint.
    virtual VEPUReturn_t VEPUBptClear(uint32_t breakpointId) = 0;
    // configuration is a VEPUBptConfigure_t.
    virtual VEPUReturn_t VEPUBptConfigure(uint32_t breakpointId, uint32_t configuration) = 0;

    virtual VEPUReturn_t VEPUGetCacheInfo(uint32_t memSpaceID, VEPUCacheInfo_t* cacheInfo) = 0;
    // data holds cacheLineSize bytes per line; tags, is_dirty and is_valid one element per line.
    virtual VEPUReturn_t VEPUCacheRead(VEPUAddress_t addr, uint32_t linesToRead, uint8_t* data, uint8_t* tags,
                                       bool* is_dirty, bool* is_valid, uint32_t* numLinesRead,
                                       uint8_t doSideEffects) = 0;
    virtual VEPUReturn_t VEPUCacheWrite(VEPUAddress_t addr, uint32_t linesToWrite, const uint8_t* data,
                                        const uint8_t* tags, const bool* is_dirty, const bool* is_valid,
                                        uint32_t* numLinesWritten, uint8_t doSideEffects) = 0;

    // The target's disassembler, owned by the target, or null.
    virtual VEPUDisassembler* VEPUGetDisassembler() = 0;
    virtual VEPUAddress_t VEPUVirtualToPhysical(VEPUAddress_t vaddr) = 0;
    virtual VEPUAddress_t VEPUPhysicalToVirtual(VEPUAddress_t paddr) = 0;
};

}  // namespace nubix
