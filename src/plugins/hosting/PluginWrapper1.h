#pragma once

#include <cstdint>
#include <set>

#include "interfaces/plugin/PluginInstance.h"

namespace TQX::v1 {

// Gives an instance of revision 0 the interface of revision 1. It takes part in phase 0 only, where it does
// nothing, so the instance is registered through RegisterSimulation in phase 8. The instance is borrowed.
class PluginWrapper1 : public PluginInstance {
public:
    explicit PluginWrapper1(v0::PluginInstance* wrapped) : wrapped_(wrapped) {}

    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override;
    nubix::VEPUReturn_t RegisterSimulation(nubix::RQInterface* registry) override;
    nubix::VEPUReturn_t Release() override;
    const char* GetName() override;
    nubix::VEPUReturn_t RegisterSimulationInPhase(nubix::RQInterface* registry, uint32_t phase) override;
    bool WantsRegistrationPhase(uint32_t phase) override { return phase == 0; }
    nubix::VEPUReturn_t SetRegistrationPhases(const std::set<uint32_t>& phases) override;

private:
    v0::PluginInstance* wrapped_;
};

}  // namespace TQX::v1
