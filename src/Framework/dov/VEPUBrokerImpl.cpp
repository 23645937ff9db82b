#include "Framework/dov/VEPUBrokerImpl.h"

#include "Framework/dov/DebugLayer.h"
#include "Framework/dov/EngineServices.h"
#include "Framework/dov/Report.h"
#include "Framework/dov/VEPUSimulationImpl.h"
#include "interfaces/nubix/RQInterfaceRegistry.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "interfaces/nubix/VEPUTextField.h"

namespace dov {

namespace {

constexpr const char* kId = "SimulationEngine -> VEPUBrokerImpl";
constexpr const char* kSelectId = "SimulationEngine  -> VEPUBrokerImpl";
constexpr const char* kFile = "Framework/dov/DOVVEPUBrokerImpl";

}  // namespace

VEPUBrokerImpl::VEPUBrokerImpl(DebugLayer& layer) : m_layer(layer) {}

nubix::RQInterface* VEPUBrokerImpl::ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) {
    return m_layer.services().simulationRegistry().ObtainInterface(name, minRevision, revisionFound);
}

void VEPUBrokerImpl::Release() {
    m_layer.releaseImpl();
}

nubix::VEPUReturn_t VEPUBrokerImpl::GetSimulationFactories(uint32_t, uint32_t, nubix::VEPUSimulationFactory** factories,
                                                           uint32_t* actualNumberOfFactories) {
    DOV_DEBUG_TRACE(m_layer.services().reportHandler(), kId, kFile, "GetSimulationFactories()");
    if (factories == nullptr || actualNumberOfFactories == nullptr) {
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    *actualNumberOfFactories = 0;
    return nubix::VEPU_STATUS_CmdNotSupported;
}

nubix::VEPUReturn_t VEPUBrokerImpl::GetSimulationInfos(uint32_t startIndex, uint32_t desiredNumberOfSimulations,
                                                       nubix::VEPUSimulationInfo_t* simulationInfos,
                                                       uint32_t* actualNumberOfSimulations) {
    DOV_DEBUG_TRACE(m_layer.services().reportHandler(), kId, kFile, "GetSimulationInfos()");
    if (simulationInfos == nullptr || actualNumberOfSimulations == nullptr || desiredNumberOfSimulations == 0) {
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    *actualNumberOfSimulations = 0;
    if (startIndex != 0) {
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUSimulationInfo_t& info = simulationInfos[0];
    info.id = 0;
    nubix::copyToField(info.name, m_layer.services().engineName());
    nubix::copyToField(info.description, m_layer.services().engineName());
    *actualNumberOfSimulations = 1;
    return nubix::VEPU_STATUS_OK;
}

nubix::VEPUSimulation* VEPUBrokerImpl::SelectSimulation(uint32_t simulationId, nubix::VEPUErrorCallback* errorCallback,
                                                        nubix::VEPUSimulationCallback* simulationCallback,
                                                        const uint8_t* simCallbackEnableFlags) {
    DOV_DEBUG_TRACE(m_layer.services().reportHandler(), kSelectId, kFile, "SelectSimulation(simulationId=%u)",
                    simulationId);
    if (simulationId != 0) {
        return nullptr;
    }
    if (simulationCallback != nullptr) {
        m_layer.simulation().AddCallbackObject(simulationCallback, simCallbackEnableFlags);
    }
    if (errorCallback != nullptr) {
        m_layer.addErrorCallbackObject(errorCallback);
    }
    m_layer.incrementSelectionCount();
    return &m_layer.simulation();
}

}  // namespace dov
