#pragma once

#include <cstdint>

#include "interfaces/nubix/RQInterface.h"
#include "interfaces/nubix/VEPUReturn.h"

namespace nubix {

class VEPUErrorCallback;
class VEPUSimulation;
class VEPUSimulationCallback;
class VEPUSimulationFactory;
struct VEPUSimulationInfo_t;

// A debugger's entry into the simulations of a process: it lists them, selects one or instantiates one through a
// factory. Called from debugger threads. The list operations take (start index, desired count, array out, actual
// count out).
//
// The order of the operations is part of the interface.
class VEPUBroker : public RQInterface {
public:
    static constexpr const char* kInterfaceName = "nubix.VEPUBroker2";
    static constexpr uint32_t kInterfaceRevision = 0;

    // The debugger is done with the broker; a broker made for it may destroy itself here.
    virtual void Release() = 0;
    // The factories stay owned by the broker.
    virtual VEPUReturn_t GetSimulationFactories(uint32_t startIndex, uint32_t desiredNumberOfFactories,
                                                VEPUSimulationFactory** factories,
                                                uint32_t* actualNumberOfFactories) = 0;
    virtual VEPUReturn_t GetSimulationInfos(uint32_t startIndex, uint32_t desiredNumberOfSimulations,
                                            VEPUSimulationInfo_t* simulationInfos,
                                            uint32_t* actualNumberOfSimulations) = 0;
    // simCallbackEnableFlags holds VEPU_SIMULATION_CALLBACK_ENABLE_COUNT bytes, or is null to enable all. The
    // callbacks stay borrowed until the simulation is released. Null when the id is unknown.
    virtual VEPUSimulation* SelectSimulation(uint32_t simulationId, VEPUErrorCallback* errorCallback,
                                             VEPUSimulationCallback* simulationCallback,
                                             const uint8_t* simCallbackEnableFlags) = 0;
};

}  // namespace nubix
