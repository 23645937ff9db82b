#pragma once

#include <cstdint>

#include "interfaces/nubix/RQInterface.h"

namespace nubix {

// Errors of a simulation, reported to the debuggers that selected or instantiated it. Must not throw.
class VEPUErrorCallback : public RQInterface {
public:
    static constexpr const char* kInterfaceName = "nubix.VEPUErrorCallback2";
    static constexpr uint32_t kInterfaceRevision = 0;

    // severity is a VEPUFactorySeverity_t, errorCode a VEPUFactoryErrorCode_t; erroneousParameterId is
    // VEPU_NO_PARAMETER_ID when no single parameter is at fault.
    virtual void Error(uint32_t severity, uint32_t errorCode, uint32_t erroneousParameterId, const char* message) = 0;
};

}  // namespace nubix
