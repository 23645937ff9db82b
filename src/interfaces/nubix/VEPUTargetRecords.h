#pragma once

#include <cstdint>

#include "interfaces/nubix/VEPUEnumerations.h"

// Records that describe a debug target and a simulation. Like every debug-interface record they are trivially
// copyable; a default record holds zeros and empty texts. The constructors with arguments copy texts cut to the
// field's size less one (a null text gives an empty field).

namespace nubix {

// One debug target, as VEPUGetTargetInfo and VEPUSimulation::GetTargetInfos report it.
struct VEPUTargetInfo_t {
    uint32_t id = 0;                            // the target's number in the simulation's target list
    char targetName[VEPU_TEXT_FIELD_SIZE]{};    // the kind of target (model name)
    char instanceName[VEPU_TEXT_FIELD_SIZE]{};  // the target's instance path, unique in the simulation
    char version[VEPU_TEXT_FIELD_SIZE]{};
    char description[VEPU_TEXT_FIELD_SIZE]{};
    char componentType[VEPU_TEXT_FIELD_SIZE]{};
    uint32_t numberOfParameters = 0;
    uint8_t executesSoftware = 0;  // the target runs software (a processor)
    uint32_t isHardwareModel = 0;
    char systemName[VEPU_TEXT_FIELD_SIZE]{};
    uint32_t systemID = 0;
    char systemDescription[VEPU_TEXT_FIELD_SIZE]{};
    uint8_t canRunInBackground = 0;

    VEPUTargetInfo_t() = default;
    VEPUTargetInfo_t(uint32_t id, const char* targetName, const char* instanceName, const char* version,
                     const char* description, const char* componentType, uint32_t numberOfParameters,
                     bool executesSoftware, uint32_t isHardwareModel, const char* systemName, uint32_t systemID,
                     const char* systemDescription, bool canRunInBackground);
};

// What a target can do, as VEPUXfaceGetFeatures reports it.
struct VEPUTargetFeatures_t {
    char targetName[VEPU_TEXT_FIELD_SIZE]{};
    char targetVersion[VEPU_TEXT_FIELD_SIZE]{};
    uint32_t nrBreakpointsAvailable = 0;
    uint8_t fOverlaySupportAvailable = 0;
    uint8_t fProfilingAvailable = 0;
    uint32_t nrResetLevels = 0;
    uint32_t nrExecModes = 0;
    uint32_t nrExceptions = 0;
    uint32_t nrMemSpaces = 0;
    uint32_t nrRegisterGroups = 0;
    uint32_t nrPipeStages = 0;
    uint32_t nPCRegNum = 0;           // register number of the program counter, or VEPU_NO_PC_REGISTER
    uint16_t handledBreakpoints = 0;  // VEPUTargetFeatureBpt_t bits
    uint32_t nrOfHWThreads = 0;
    uint8_t nExtendedTargetFeaturesRegNumValid = 0;
    uint32_t nExtendedTargetFeaturesRegNum = 0;
    char canonicalRegisterDescription[VEPU_TEXT_FIELD_SIZE]{};
    char canonicalMemoryDescription[VEPU_TEXT_FIELD_SIZE]{};
    uint8_t canCompleteMultipleInstructionsPerCycle = 0;

    VEPUTargetFeatures_t() = default;
    // extendedFeaturesRegNum is stored as given; it counts as valid unless it is
    // VEPU_NO_EXTENDED_FEATURES_REGISTER (-1).
    VEPUTargetFeatures_t(const char* targetName, const char* targetVersion, uint32_t nrBreakpointsAvailable,
                         bool fOverlaySupportAvailable, bool fProfilingAvailable, uint32_t nrResetLevels,
                         uint32_t nrExecModes, uint32_t nrExceptions, uint32_t nrMemSpaces, uint32_t nrRegisterGroups,
                         uint32_t nrPipeStages, uint32_t nPCRegNum, uint16_t handledBreakpoints, uint32_t nrOfHWThreads,
                         int32_t extendedFeaturesRegNum, const char* canonicalRegisterDescription,
                         const char* canonicalMemoryDescription, bool canCompleteMultipleInstructionsPerCycle);
};

// One simulation, as VEPUBroker::GetSimulationInfos lists it.
struct VEPUSimulationInfo_t {
    uint32_t id = 0;
    char name[VEPU_TEXT_FIELD_SIZE]{};
    char description[VEPU_TEXT_FIELD_SIZE]{};
};

}  // namespace nubix
