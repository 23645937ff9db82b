#include "plugins/hosting/PluginWrapper1.h"

#include <cstring>

#include "interfaces/nubix/VEPUReturn.h"

namespace TQX::v1 {

nubix::RQInterface* PluginWrapper1::ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) {
    if (name != nullptr && std::strcmp(name, kInterfaceName) == 0) {
        if (minRevision >= 2) {
            return nullptr;
        }
        if (revisionFound != nullptr) {
            *revisionFound = 1;
        }
        return static_cast<PluginInstance*>(this);
    }
    return wrapped_->ObtainInterface(name, minRevision, revisionFound);
}

nubix::VEPUReturn_t PluginWrapper1::RegisterSimulation(nubix::RQInterface* registry) {
    return wrapped_->RegisterSimulation(registry);
}

nubix::VEPUReturn_t PluginWrapper1::Release() {
    return wrapped_->Release();
}

const char* PluginWrapper1::GetName() {
    return wrapped_->GetName();
}

nubix::VEPUReturn_t PluginWrapper1::RegisterSimulationInPhase(nubix::RQInterface*, uint32_t) {
    return nubix::VEPU_STATUS_OK;
}

nubix::VEPUReturn_t PluginWrapper1::SetRegistrationPhases(const std::set<uint32_t>&) {
    return nubix::VEPU_STATUS_OK;
}

}  // namespace TQX::v1
