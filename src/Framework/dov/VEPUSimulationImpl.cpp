#include "Framework/dov/VEPUSimulationImpl.h"

#include "Framework/dov/DebugLayer.h"
#include "Framework/dov/EngineServices.h"
#include "Framework/dov/Report.h"
#include "Framework/dov/VEPUTargetManager.h"
#include "interfaces/nubix/RQInterfaceRegistry.h"
#include "interfaces/nubix/VEPUEnumerations.h"

namespace dov {

namespace {

constexpr const char* kId = "SimulationEngine";
constexpr const char* kFile = "Framework/dov/DOVVEPUSimulationImpl";

}  // namespace

VEPUSimulationImpl::VEPUSimulationImpl(DebugLayer& layer) : m_layer(layer) {}

nubix::RQInterface* VEPUSimulationImpl::ObtainInterface(const char* name, uint32_t minRevision,
                                                        uint32_t* revisionFound) {
    return m_layer.services().simulationRegistry().ObtainInterface(name, minRevision, revisionFound);
}

void VEPUSimulationImpl::Release(bool shutdown) {
    DOV_DEBUG_TRACE(m_layer.services().reportHandler(), kId, kFile, "Release(shutdown=%s)",
                    shutdown ? "true" : "false");
    if (m_layer.releaseSelection() && m_layer.shutdownOnRelease()) {
        shutdown = true;
    }
    if (shutdown) {
        m_layer.services().requestStop();
    }
}

void VEPUSimulationImpl::AddCallbackObject(nubix::VEPUSimulationCallback* callback) {
    AddCallbackObject(callback, nullptr);
}

void VEPUSimulationImpl::AddCallbackObject(nubix::VEPUSimulationCallback* callback, const uint8_t* enableFlags) {
    DOV_DEBUG_TRACE(m_layer.services().reportHandler(), kId, kFile,
                    "AddCallbackObject(callbackObj=%p, simCallbackEnableFlags=%p)", static_cast<void*>(callback),
                    static_cast<const void*>(enableFlags));
    SimulationCallbackFlags flags{true, true, true};
    if (enableFlags != nullptr) {
        for (size_t i = 0; i < flags.size(); ++i) {
            flags[i] = enableFlags[i] == 1;
        }
    }
    m_layer.simulationCallbacks().add(callback, flags);
}

void VEPUSimulationImpl::RemoveCallbackObject(nubix::VEPUSimulationCallback* callback) {
    DOV_DEBUG_TRACE(m_layer.services().reportHandler(), kId, kFile, "RemoveCallbackObject(callbackObj=%p)",
                    static_cast<void*>(callback));
    if (callback != nullptr) {
        m_layer.simulationCallbacks().remove(callback);
    }
}

nubix::VEPUReturn_t VEPUSimulationImpl::GetTargetInfos(uint32_t startIndex, uint32_t desiredNumberOfTargetInfos,
                                                       nubix::VEPUTargetInfo_t* targetInfos,
                                                       uint32_t* actualNumberOfTargetInfos) {
    return m_layer.targetManager().GetTargetInfos(startIndex, desiredNumberOfTargetInfos, targetInfos,
                                                  actualNumberOfTargetInfos, m_layer.services().isSingleSubsystem());
}

nubix::RQInterface* VEPUSimulationImpl::GetTarget(uint32_t targetID) {
    DOV_DEBUG_TRACE(m_layer.services().reportHandler(), kId, kFile, "GetTarget(id=%u)", targetID);
    return m_layer.targetManager().findTarget(targetID);
}

}  // namespace dov
