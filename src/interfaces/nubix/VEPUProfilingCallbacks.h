#pragma once

#include <cstdint>

#include "interfaces/nubix/RQInterface.h"

namespace nubix {

struct VEPURegisterHazard_t;

// Profiling notifications of a target, registered through VEPUProfiling::VEPUProfileRegisterCallBack. This
// library only passes them on. Must not throw.
class VEPUProfilingCallbacks : public RQInterface {
public:
    static constexpr const char* kInterfaceName = "nubix.VEPUProfilingCallbacks2";
    static constexpr uint32_t kInterfaceRevision = 0;

    virtual void profileResourceAccess(const char* resourceName, uint32_t value) = 0;
    virtual void profileRegisterHazard(const VEPURegisterHazard_t* hazard) = 0;
};

}  // namespace nubix
