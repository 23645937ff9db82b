#pragma once

#include <cstdint>

#include "interfaces/nubix/RQInterface.h"
#include "interfaces/nubix/VEPUAddress.h"
#include "interfaces/nubix/VEPUReturn.h"

namespace nubix {

class VEPUProfilingCallbacks;
struct VEPUInstructionResult_t;
struct VEPUProfileMemAccess_t;
struct VEPUProfileRegAccess_t;
struct VEPUProfileSetup_t;
struct VEPUProfileTraceEntry_t;

// Profiling control, offered by some targets beside their VEPU interface. The meaning of the arguments is the
// target's; callers pass them on in this order. The library implements none. Arrays hold count or desired count
// elements; the target reports how many it filled.
//
// The order of the operations is part of the interface.
class VEPUProfiling : public RQInterface {
public:
    static constexpr const char* kInterfaceName = "nubix.VEPUProfiling2";
    static constexpr uint32_t kInterfaceRevision = 0;

    virtual VEPUReturn_t VEPUProfileSetup(uint32_t a, uint32_t count, const VEPUProfileSetup_t* setups) = 0;
    virtual VEPUReturn_t VEPUProfileControl(uint32_t a) = 0;
    virtual VEPUReturn_t VEPUProfileTraceControl(uint32_t a, uint32_t b, uint32_t c) = 0;
    virtual VEPUReturn_t VEPUProfileGetExecution(uint32_t* out, uint32_t a, uint32_t desiredCount,
                                                 uint32_t* actualCount, uint64_t* values) = 0;
    virtual VEPUReturn_t VEPUProfileGetMemory(uint32_t* out, uint32_t a, uint32_t desiredCount, uint32_t* actualCount,
                                              uint64_t* values) = 0;
    virtual VEPUReturn_t VEPUProfileGetTrace(uint32_t a, uint32_t desiredCount, uint32_t* actualCount,
                                             VEPUProfileTraceEntry_t* entries) = 0;
    virtual VEPUReturn_t VEPUProfileGetRegAccesses(uint32_t a, uint32_t count, VEPUProfileRegAccess_t* records,
                                                   uint32_t* actualCount) = 0;
    virtual VEPUReturn_t VEPUProfileSetRegAccesses(uint32_t a, uint32_t count, const VEPUProfileRegAccess_t* records,
                                                   uint32_t* out) = 0;
    virtual VEPUReturn_t VEPUProfileGetMemAccesses(VEPUAddress_t address, uint32_t desiredCount,
                                                   VEPUProfileMemAccess_t* records, uint32_t* actualCount) = 0;
    virtual VEPUReturn_t VEPUProfileSetMemAccesses(VEPUAddress_t address, uint32_t count,
                                                   const VEPUProfileMemAccess_t* records, uint32_t* out) = 0;
    virtual VEPUReturn_t VEPUProfileGetAddrExecutionFrequency(uint64_t a, uint32_t desiredCount, uint64_t* values,
                                                              uint32_t* actualCount) = 0;
    virtual VEPUReturn_t VEPUProfileSetAddrExecutionFrequency(uint64_t a, uint32_t count, const uint64_t* values,
                                                              uint32_t* out) = 0;
    virtual VEPUReturn_t VEPUGetNumberOfInstructions(uint32_t* number) = 0;
    virtual VEPUReturn_t VEPUProfileInitInstructionResultArray(uint32_t count, VEPUInstructionResult_t* results,
                                                               uint32_t* actualCount) = 0;
    virtual VEPUReturn_t VEPUProfileGetInstructionExecutionFrequency(uint32_t count, VEPUInstructionResult_t* results,
                                                                     uint32_t* actualCount) = 0;
    virtual VEPUReturn_t VEPUProfileSetInstructionExecutionFrequency(uint32_t count,
                                                                     const VEPUInstructionResult_t* results,
                                                                     uint32_t* out) = 0;
    virtual VEPUReturn_t VEPURegisterProfileResourceAccess(const char* resourceName, uint32_t value) = 0;
    virtual VEPUReturn_t VEPUUnregisterProfileResourceAccess(const char* resourceName) = 0;
    // The callbacks stay borrowed until VEPUProfileUnregisterCallBack.
    virtual VEPUReturn_t VEPUProfileRegisterCallBack(VEPUProfilingCallbacks* callbacks) = 0;
    virtual VEPUReturn_t VEPUProfileUnregisterCallBack(VEPUProfilingCallbacks* callbacks) = 0;
};

}  // namespace nubix
