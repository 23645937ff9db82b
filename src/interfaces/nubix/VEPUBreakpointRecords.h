#pragma once

#include <cstdint>

#include "interfaces/nubix/VEPUAddress.h"
#include "interfaces/nubix/VEPUEnumerations.h"

// Records of breakpoints. Trivially copyable; a default record holds zeros and empty texts, except that a
// breakpoint request uses its formal condition unless told otherwise: clients of older protocol versions do not
// send that flag. The constructor with arguments copies the conditions text cut to the field's size less one (a
// null text gives an empty field).

namespace nubix {

struct VEPUBptCondition_t {
    uint32_t conditionOperator = 0;  // VEPUBptConditionOperator_t
    uint64_t comparisonValue = 0;
    uint32_t threadID = 0;
    uint32_t ignoreCount = 0;
    uint32_t bitwidth = 0;
};

struct VEPUBptRequest_t {
    VEPUAddress_t address;
    uint64_t sizeOfAddressRange = 0;
    uint32_t enabled = 0;
    char conditions[VEPU_TEXT_FIELD_SIZE]{};  // may arrive unterminated from the wire
    uint8_t useFormalCondition = 1;
    VEPUBptCondition_t formalCondition;
    uint32_t type = 0;       // VEPUBptType_t
    uint32_t regNumber = 0;  // the register of a register breakpoint
    uint32_t temporary = 0;
    uint8_t triggerType = 0;  // VEPUBptTrigger_t bits
    uint32_t continueExecution = 0;

    VEPUBptRequest_t() = default;
    VEPUBptRequest_t(VEPUAddress_t address, uint64_t sizeOfAddressRange, uint32_t enabled, const char* conditions,
                     bool useFormalCondition, VEPUBptCondition_t formalCondition, uint32_t type, uint32_t regNumber,
                     uint32_t temporary, uint8_t triggerType, uint32_t continueExecution);
};

// One entry of VEPUBptGetList.
struct VEPUBptInfo_t {
    uint32_t bptNumber = 0;
    VEPUBptRequest_t bptInfo;
};

}  // namespace nubix
