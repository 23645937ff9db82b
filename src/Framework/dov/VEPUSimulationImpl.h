#pragma once

#include <cstdint>

#include "interfaces/nubix/VEPUSimulation.h"

namespace dov {

class DebugLayer;

// The engine's simulation object, as debuggers see it through the component "vepuSimulation": the debug targets and
// the debuggers' simulation callbacks. ObtainInterface answers from that component's registry.
//
// Thread: any.
class VEPUSimulationImpl : public nubix::VEPUSimulation {
public:
    explicit VEPUSimulationImpl(DebugLayer& layer);

    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override;
    // Counts the selection down; with shutdown, or when the last debugger left a simulation that is to end on
    // release, the run ends.
    void Release(bool shutdown) override;
    void AddCallbackObject(nubix::VEPUSimulationCallback* callback) override;
    void RemoveCallbackObject(nubix::VEPUSimulationCallback* callback) override;
    nubix::VEPUReturn_t GetTargetInfos(uint32_t startIndex, uint32_t desiredNumberOfTargetInfos,
                                       nubix::VEPUTargetInfo_t* targetInfos,
                                       uint32_t* actualNumberOfTargetInfos) override;
    nubix::RQInterface* GetTarget(uint32_t targetID) override;

    // A byte enables its notification only when it equals 1; null enables all three.
    void AddCallbackObject(nubix::VEPUSimulationCallback* callback, const uint8_t* enableFlags);

private:
    DebugLayer& m_layer;
};

}  // namespace dov
