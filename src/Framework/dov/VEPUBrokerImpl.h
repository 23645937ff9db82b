#pragma once

#include <cstdint>

#include "interfaces/nubix/VEPUBroker.h"

namespace dov {

class DebugLayer;

// The engine's broker, as debuggers see it through the component "vepuSimulation": one simulation, id 0, and no
// factories. ObtainInterface answers from that component's registry.
//
// Thread: any.
class VEPUBrokerImpl : public nubix::VEPUBroker {
public:
    explicit VEPUBrokerImpl(DebugLayer& layer);

    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override;
    // Forgets every debugger's callbacks and selections.
    void Release() override;
    nubix::VEPUReturn_t GetSimulationFactories(uint32_t startIndex, uint32_t desiredNumberOfFactories,
                                               nubix::VEPUSimulationFactory** factories,
                                               uint32_t* actualNumberOfFactories) override;
    nubix::VEPUReturn_t GetSimulationInfos(uint32_t startIndex, uint32_t desiredNumberOfSimulations,
                                           nubix::VEPUSimulationInfo_t* simulationInfos,
                                           uint32_t* actualNumberOfSimulations) override;
    nubix::VEPUSimulation* SelectSimulation(uint32_t simulationId, nubix::VEPUErrorCallback* errorCallback,
                                            nubix::VEPUSimulationCallback* simulationCallback,
                                            const uint8_t* simCallbackEnableFlags) override;

private:
    DebugLayer& m_layer;
};

}  // namespace dov
