#pragma once

#include <cstdint>

#include "interfaces/nubix/RQInterface.h"

namespace nubix {

// Notifications from a simulation to a debugger that selected or instantiated it. Each kind is enabled by one of
// VEPU_SIMULATION_CALLBACK_ENABLE_COUNT bytes (VEPUSimulationCallbackKind_t). Must not throw.
class VEPUSimulationCallback : public RQInterface {
public:
    static constexpr const char* kInterfaceName = "nubix.VEPUSimulationCallback2";
    static constexpr uint32_t kInterfaceRevision = 0;

    virtual void simMessage(const char* message) = 0;
    virtual void simShutdown() = 0;
    virtual void simKilled() = 0;
};

}  // namespace nubix
