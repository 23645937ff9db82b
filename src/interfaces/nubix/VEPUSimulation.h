#pragma once

#include <cstdint>

#include "interfaces/nubix/RQInterface.h"
#include "interfaces/nubix/VEPUReturn.h"

namespace nubix {

class VEPUSimulationCallback;
struct VEPUTargetInfo_t;

// A running simulation, as a debugger sees it: its debug targets and its notifications. Called from debugger
// threads.
//
// The order of the operations is part of the interface.
class VEPUSimulation : public RQInterface {
public:
    static constexpr const char* kInterfaceName = "nubix.VEPUSimulation2";
    static constexpr uint32_t kInterfaceRevision = 0;

    // The debugger lets go of the simulation; with shutdown, the simulation ends.
    virtual void Release(bool shutdown) = 0;
    // Adds a callback with every notification enabled. The same object may be added more than once.
    virtual void AddCallbackObject(VEPUSimulationCallback* callback) = 0;
    // Removes every registration of the callback.
    virtual void RemoveCallbackObject(VEPUSimulationCallback* callback) = 0;
    virtual VEPUReturn_t GetTargetInfos(uint32_t startIndex, uint32_t desiredNumberOfTargetInfos,
                                        VEPUTargetInfo_t* targetInfos, uint32_t* actualNumberOfTargetInfos) = 0;
    // The component interface of the target with that id (ask it for VEPU), or null. Borrowed from the simulation.
    virtual RQInterface* GetTarget(uint32_t targetID) = 0;
};

}  // namespace nubix
