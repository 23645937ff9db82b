#include "Framework/dov/VEPUFactory.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Framework/dov/DebugLayer.h"
#include "Framework/dov/EngineServices.h"
#include "Framework/dov/Report.h"
#include "Framework/dov/VEPUBrokerImpl.h"
#include "Framework/dov/VEPUSimulationImpl.h"
#include "interfaces/host/MessageIds.h"
#include "interfaces/nubix/RQInterfaceRegistry.h"
#include "interfaces/nubix/VEPUBroker.h"
#include "interfaces/nubix/VEPUErrorCallback.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPUSimulation.h"
#include "interfaces/nubix/VEPUSimulationFactory.h"
#include "interfaces/nubix/VEPUTextField.h"
#include "support/util/VEPUParameterValue.h"

// The wrapping broker, factory and simulation that CreateVEPUBroker makes; each stands in for the engine's own face
// in the component "vepuSimulation" while it exists.

namespace dov {

namespace {

constexpr const char* kFile = "Framework/Runtime/DOVVEPUFactory";

// An entry of the "vepuSimulation" registry replaced for the life of this object.
class RegistryOverride {
public:
    RegistryOverride(nubix::RQInterfaceRegistry& registry, const char* name, nubix::RQInterface* iface)
        : m_registry(registry), m_name(name), m_iface(iface) {
        m_previous = m_registry.ObtainInterface(m_name, 0, &m_previousRevision);
        m_registry.RegisterInterface(m_name, 0, m_iface);
    }
    ~RegistryOverride() {
        // Only an entry that is still ours is given back.
        if (m_registry.ObtainInterface(m_name, 0, nullptr) != m_iface) {
            return;
        }
        m_registry.UnregisterInterface(m_name);
        if (m_previous != nullptr) {
            m_registry.RegisterInterface(m_name, m_previousRevision, m_previous);
        }
    }
    RegistryOverride(const RegistryOverride&) = delete;
    RegistryOverride& operator=(const RegistryOverride&) = delete;

private:
    nubix::RQInterfaceRegistry& m_registry;
    const char* m_name;
    nubix::RQInterface* m_iface;
    nubix::RQInterface* m_previous = nullptr;
    uint32_t m_previousRevision = 0;
};

class VEPUSimulation : public nubix::VEPUSimulation {
public:
    VEPUSimulation(DebugLayer& layer, const std::function<void()>& resume) : m_layer(layer) {
        DOV_DEBUG_TRACE(reports(), "VEPUSimulation", kFile, "VEPUSimulation(engine=%p, resume=%p)",
                        static_cast<void*>(&layer), static_cast<const void*>(&resume));
        m_override.emplace(m_layer.services().simulationRegistry(), nubix::VEPUSimulation::kInterfaceName, this);
        if (resume) {
            resume();  // an exception gives the registration back on the way out
        }
    }

    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override {
        DOV_DEBUG_TRACE(reports(), "VEPUSimulation", kFile, "ObtainInterface()");
        return m_layer.simulation().ObtainInterface(name, minRevision, revisionFound);
    }
    void Release(bool shutdown) override {
        DOV_DEBUG_TRACE(reports(), "VEPUSimulation", kFile, "Release(shutdown=%s)", shutdown ? "true" : "false");
        m_layer.simulation().Release(shutdown);
    }
    void AddCallbackObject(nubix::VEPUSimulationCallback* callback) override {
        DOV_DEBUG_TRACE(reports(), "VEPUSimulation", kFile, "AddCallbackObject(callbackObject=%p)",
                        static_cast<void*>(callback));
        m_layer.simulation().AddCallbackObject(callback);
    }
    void RemoveCallbackObject(nubix::VEPUSimulationCallback* callback) override {
        DOV_DEBUG_TRACE(reports(), "VEPUSimulation", kFile, "RemoveCallbackObject(callbackObject=%p)",
                        static_cast<void*>(callback));
        m_layer.simulation().RemoveCallbackObject(callback);
    }
    nubix::VEPUReturn_t GetTargetInfos(uint32_t start, uint32_t desired, nubix::VEPUTargetInfo_t* infos,
                                       uint32_t* actual) override {
        DOV_DEBUG_TRACE(reports(), "VEPUSimulation", kFile, "GetTargetInfos(desiredNumberOfTargetInfos=%u)", desired);
        return m_layer.simulation().GetTargetInfos(start, desired, infos, actual);
    }
    nubix::RQInterface* GetTarget(uint32_t targetID) override {
        DOV_DEBUG_TRACE(reports(), "VEPUSimulation", kFile, "GetTarget(targetID=%u)", targetID);
        return m_layer.simulation().GetTarget(targetID);
    }

private:
    dov_report_handler_if& reports() { return m_layer.services().reportHandler(); }

    DebugLayer& m_layer;
    std::optional<RegistryOverride> m_override;
};

class VEPUSimulationFactory : public nubix::VEPUSimulationFactory {
public:
    VEPUSimulationFactory(const std::string& name, DebugLayer& layer, std::function<void()> resume)
        : m_layer(layer), m_resume(std::move(resume)), m_name(name) {
        DOV_DEBUG_TRACE(reports(), "VEPUSimulationFactory", kFile,
                        "VEPUSimulationFactory(name='%s', engine=%p, resume=%p)", m_name.c_str(),
                        static_cast<void*>(&layer), static_cast<const void*>(&m_resume));
        m_override.emplace(m_layer.services().simulationRegistry(), nubix::VEPUSimulationFactory::kInterfaceName, this);
        m_parameters = m_layer.services().parameterInfos();
        for (size_t i = 0; i < m_parameters.size(); ++i) {
            m_parameters[i].id = static_cast<uint32_t>(i);
        }
    }
    ~VEPUSimulationFactory() override {
        std::lock_guard lock(m_simulationMutex);
        m_simulation.reset();
    }

    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override {
        DOV_DEBUG_TRACE(reports(), "VEPUSimulationFactory", kFile, "ObtainInterface()");
        return m_layer.simulation().ObtainInterface(name, minRevision, revisionFound);
    }
    void Release() override { DOV_DEBUG_TRACE(reports(), "VEPUSimulationFactory", kFile, "Release()"); }
    const char* GetName() override { return m_name.c_str(); }
    const char* GetDescription() override { return m_name.c_str(); }

    nubix::VEPUReturn_t GetParameterInfos(uint32_t start, uint32_t desired, nubix::VEPUParameterInfo_t* infos,
                                          uint32_t* actual) override {
        DOV_DEBUG_TRACE(reports(), "VEPUSimulationFactory", kFile,
                        "GetParameterInfos(desiredNumberOfParameterInfos=%u)", desired);
        if (actual == nullptr) {
            return nubix::VEPU_STATUS_IllegalArgument;
        }
        *actual = 0;
        if (infos == nullptr) {
            return nubix::VEPU_STATUS_IllegalArgument;
        }
        if (start >= m_parameters.size()) {
            return nubix::VEPU_STATUS_OK;
        }
        const size_t count = std::min<size_t>(desired, m_parameters.size() - start);
        std::copy_n(m_parameters.begin() + start, count, infos);
        *actual = static_cast<uint32_t>(count);
        return nubix::VEPU_STATUS_OK;
    }

    nubix::VEPUSimulation* Instantiate(const nubix::VEPUParameterValue_t* values,
                                       nubix::VEPUErrorCallback* errorCallback,
                                       nubix::VEPUSimulationCallback* simulationCallback,
                                       const uint8_t* enableFlags) override {
        DOV_DEBUG_TRACE(reports(), "VEPUSimulationFactory", kFile, "Instantiate()");
        for (const nubix::VEPUParameterValue_t* value = values;
             value != nullptr && value->parameterID != nubix::VEPU_PARAMETER_LIST_END; ++value) {
            if (value->parameterID >= m_parameters.size()) {
                continue;
            }
            const nubix::VEPUParameterInfo_t& param = m_parameters[value->parameterID];
            const std::string name(nubix::fieldText(param.name));
            std::string text;
            const bool set = hx::vepuParameterValueToString(*value, text) == nubix::VEPU_STATUS_OK &&
                             m_layer.services().setParameter(name, text);
            if (!set) {
                reports().report_warning(DOV_ID_PARAM_ERROR, kFile, __LINE__, "'%s': parameter not set", name.c_str());
                if (errorCallback != nullptr) {
                    errorCallback->Error(nubix::VEPUFACT_SEVERITY_WARNING, nubix::VEPUFACT_ERROR_ParameterError,
                                         value->parameterID, DOV_ID_PARAM_ERROR);
                }
            }
        }
        m_layer.simulation().AddCallbackObject(simulationCallback, enableFlags);
        m_layer.addErrorCallbackObject(errorCallback);
        return setSimulation();
    }

    // The simulation wrapper, made on first use; null when resume failed.
    nubix::VEPUSimulation* setSimulation() {
        DOV_DEBUG_TRACE(reports(), "VEPUSimulationFactory", kFile, "setSimulation(engine=%p)",
                        static_cast<void*>(&m_layer));
        // Held while the wrapper is made, so that two debugger threads cannot both make it (and call resume twice).
        std::lock_guard lock(m_simulationMutex);
        if (!m_simulation) {
            try {
                m_simulation = std::make_unique<VEPUSimulation>(m_layer, m_resume);
            } catch (const std::exception& e) {
                reports().report_error(DOV_ID_INTERNAL_ERROR, kFile, __LINE__, "%s", e.what());
            } catch (...) {
                reports().report_error(DOV_ID_INTERNAL_ERROR, kFile, __LINE__, "%s", "unknown exception");
            }
        }
        return m_simulation.get();
    }

private:
    dov_report_handler_if& reports() { return m_layer.services().reportHandler(); }

    DebugLayer& m_layer;
    std::function<void()> m_resume;
    const std::string m_name;
    std::vector<nubix::VEPUParameterInfo_t> m_parameters;
    std::mutex m_simulationMutex;  // guards m_simulation and serialises its making, resume included
    std::unique_ptr<VEPUSimulation> m_simulation;
    std::optional<RegistryOverride> m_override;
};

class VEPUBroker : public nubix::VEPUBroker {
public:
    VEPUBroker(const std::string& name, DebugLayer& layer, std::function<void()> resume, std::function<void()> join)
        : m_layer(layer), m_join(std::move(join)), m_factory(name, layer, std::move(resume)) {
        DOV_DEBUG_TRACE(reports(), "VEPUBroker", kFile, "VEPUBroker(name='%s')", name.c_str());
        m_override.emplace(m_layer.services().simulationRegistry(), nubix::VEPUBroker::kInterfaceName, this);
    }
    ~VEPUBroker() override {
        DOV_DEBUG_TRACE(reports(), "VEPUBroker", kFile, "~VEPUBroker()");
        m_layer.services().registerCallingThreadAsSynchronous();
    }

    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override {
        DOV_DEBUG_TRACE(reports(), "VEPUBroker", kFile, "ObtainInterface()");
        return m_layer.simulation().ObtainInterface(name, minRevision, revisionFound);
    }

    void Release() override {
        try {
            DOV_DEBUG_TRACE(reports(), "VEPUBroker", kFile, "Release()");
            m_layer.broker().Release();
            m_layer.services().requestStop();
            if (m_join) {
                m_join();
            }
        } catch (const std::exception& e) {
            reports().report_error(DOV_ID_INTERNAL_ERROR, kFile, __LINE__, "%s", e.what());
        } catch (...) {
            reports().report_error(DOV_ID_INTERNAL_ERROR, kFile, __LINE__, "%s", "unknown exception");
        }
        delete this;
    }

    nubix::VEPUReturn_t GetSimulationFactories(uint32_t start, uint32_t desired,
                                               nubix::VEPUSimulationFactory** factories, uint32_t* actual) override {
        DOV_DEBUG_TRACE(reports(), "VEPUBroker", kFile, "GetSimulationFactories(desiredNumberOfFactories=%u)", desired);
        if (factories == nullptr || actual == nullptr || desired == 0 || start != 0) {
            return nubix::VEPU_STATUS_IllegalArgument;
        }
        factories[0] = &m_factory;
        *actual = 1;
        return nubix::VEPU_STATUS_OK;
    }

    nubix::VEPUReturn_t GetSimulationInfos(uint32_t start, uint32_t desired, nubix::VEPUSimulationInfo_t* infos,
                                           uint32_t* actual) override {
        DOV_DEBUG_TRACE(reports(), "VEPUBroker", kFile, "GetSimulationInfos(desiredNumberOfSimulations=%u)", desired);
        return m_layer.broker().GetSimulationInfos(start, desired, infos, actual);
    }

    nubix::VEPUSimulation* SelectSimulation(uint32_t simulationId, nubix::VEPUErrorCallback* errorCallback,
                                            nubix::VEPUSimulationCallback* simulationCallback,
                                            const uint8_t* enableFlags) override {
        DOV_DEBUG_TRACE(reports(), "VEPUBroker", kFile, "SelectSimulation(simulationId=%u)", simulationId);
        if (simulationId != 0) {
            return nullptr;
        }
        m_layer.broker().SelectSimulation(0, errorCallback, simulationCallback, enableFlags);
        return m_factory.setSimulation();
    }

private:
    dov_report_handler_if& reports() { return m_layer.services().reportHandler(); }

    DebugLayer& m_layer;
    std::function<void()> m_join;
    VEPUSimulationFactory m_factory;
    std::optional<RegistryOverride> m_override;  // given back before the factory's
};

}  // namespace

nubix::VEPUBroker* CreateVEPUBroker(const std::string& name, std::function<void()> resume, std::function<void()> join) {
    DebugLayer& layer = DebugLayer::require();
    try {
        DOV_DEBUG_TRACE(layer.services().reportHandler(), "CreateVEPUBroker()", kFile, "name='%s', resume=%p, join=%p",
                        name.c_str(), static_cast<const void*>(&resume), static_cast<const void*>(&join));
        return new VEPUBroker(name, layer, std::move(resume), std::move(join));
    } catch (const std::exception& e) {
        layer.services().reportHandler().report_error(DOV_ID_INTERNAL_ERROR, kFile, __LINE__, "%s", e.what());
    } catch (...) {
    }
    return nullptr;
}

}  // namespace dov
