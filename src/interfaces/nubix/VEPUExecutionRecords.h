#pragma once

#include <cstdint>

#include "interfaces/nubix/VEPUAddress.h"
#include "interfaces/nubix/VEPUEnumerations.h"

// Records that describe how a target runs: its execution modes, reset levels, exceptions and pipeline. Trivially
// copyable; a default record holds zeros and empty texts.

namespace nubix {

struct VEPUExecMode_t {
    uint32_t number = 0;  // VEPUExecutionMode_t
    char name[VEPU_TEXT_FIELD_SIZE]{};
};

struct VEPUResetLevel_t {
    uint32_t number = 0;
    char name[VEPU_TEXT_FIELD_SIZE]{};
};

struct VEPUException_t {
    uint32_t number = 0;
    char name[VEPU_TEXT_FIELD_SIZE]{};
    VEPULocation_t vector;
};

struct VEPUPipeStage_t {
    uint32_t id = 0;
    char name[VEPU_TEXT_FIELD_SIZE]{};
    uint32_t stageInfo = 0;  // defined by the target; carried unchanged
    uint32_t contentInfoRegisterId = 0;
};

struct VEPUPipeStageField_t {
    uint32_t pipeStageId = 0;
    uint32_t registerId = 0;
};

}  // namespace nubix
