#pragma once

#include <cstdint>

#include "interfaces/nubix/VEPUEnumerations.h"

// Records of debug parameters: their descriptions, their values, and the error that setting them can report.
// Trivially copyable; a default record holds zeros and empty texts. The constructors with arguments copy texts cut
// to the field's size less one (a null text gives an empty field).

namespace nubix {

// The description of one parameter.
struct VEPUParameterInfo_t {
    uint32_t id = 0;
    char name[VEPU_TEXT_FIELD_SIZE]{};
    uint32_t dataType = 0;  // VEPUParameterType_t
    char description[VEPU_TEXT_FIELD_SIZE]{};
    uint32_t isRunTime = 0;  // non-zero: may be changed while the simulation runs
    // The integer range and default. The wire and the call log carry the same 64 bits unsigned.
    int64_t minValue = 0;
    int64_t maxValue = 0;
    int64_t defaultValue = 0;
    char defaultString[VEPU_TEXT_FIELD_SIZE]{};

    VEPUParameterInfo_t() = default;
    VEPUParameterInfo_t(uint32_t id, const char* name, uint32_t dataType, const char* description, uint32_t isRunTime,
                        int64_t minValue, int64_t maxValue, int64_t defaultValue, const char* defaultString);
};

// The value of one parameter. A list of values handed to VEPUSimulationFactory::Instantiate ends with a record
// whose parameterID is VEPU_PARAMETER_LIST_END.
struct VEPUParameterValue_t {
    uint32_t parameterID = 0;
    uint32_t dataType = 0;  // VEPUParameterType_t
    int64_t intValue = 0;   // integers, and booleans as 0 or 1
    char stringValue[VEPU_TEXT_FIELD_SIZE]{};

    VEPUParameterValue_t() = default;
    VEPUParameterValue_t(uint32_t parameterID, uint32_t dataType, int64_t intValue, const char* stringValue);
};

// The error that VEPUSetParameters and the parameter checks report.
struct VEPUFactoryErrorMessage_t {
    uint32_t errorCode = 0;             // VEPUFactoryErrorCode_t
    uint32_t erroneousParameterId = 0;  // VEPU_NO_PARAMETER_ID when no single parameter is at fault
    char message[VEPU_ERROR_MESSAGE_SIZE]{};
    uint32_t severity = 0;  // VEPUFactorySeverity_t
};

}  // namespace nubix
