#pragma once

#include <cstdint>

#include "interfaces/nubix/RQInterface.h"
#include "interfaces/nubix/VEPUReturn.h"

namespace nubix {

class VEPUErrorCallback;
class VEPUSimulation;
class VEPUSimulationCallback;
struct VEPUParameterInfo_t;
struct VEPUParameterValue_t;

// Makes a simulation from parameter values. Owned by its broker. Called from debugger threads.
//
// The order of the operations is part of the interface.
class VEPUSimulationFactory : public RQInterface {
public:
    static constexpr const char* kInterfaceName = "nubix.VEPUSimulationFactory2";
    static constexpr uint32_t kInterfaceRevision = 0;

    virtual void Release() = 0;
    // Both texts stay valid as long as the factory.
    virtual const char* GetName() = 0;
    virtual const char* GetDescription() = 0;
    virtual VEPUReturn_t GetParameterInfos(uint32_t startIndex, uint32_t desiredNumberOfParameterInfos,
                                           VEPUParameterInfo_t* parameterInfos,
                                           uint32_t* actualNumberOfParameterInfos) = 0;
    // parameterValues ends with a record whose parameterID is VEPU_PARAMETER_LIST_END; null counts as empty.
    // simCallbackEnableFlags as for VEPUBroker::SelectSimulation. Null when no simulation could be made.
    virtual VEPUSimulation* Instantiate(const VEPUParameterValue_t* parameterValues, VEPUErrorCallback* errorCallback,
                                        VEPUSimulationCallback* simulationCallback,
                                        const uint8_t* simCallbackEnableFlags) = 0;
};

}  // namespace nubix
