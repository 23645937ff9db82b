/*
 * Three thin adapters, each of which gives outside callers one interface while the work stays
 * elsewhere. An operation on the simulation or broker face goes to its target with the same
 * arguments, and the target's result comes straight back, so output arrays and counts are filled
 * by the target alone. Lookups take the other path, to the registry given to each constructor. The
 * Kova face has no target: it hands out a connection pointer that may be null and can be exchanged
 * later.
 */
#pragma once

#include <cstdint>
#include <functional>

#include "interfaces/nubix/VEPUBroker.h"
#include "interfaces/nubix/VEPUSimulation.h"
#include "support/plugin/ParameterAdapter.h"

namespace nubix {
class RQInterfaceRegistry;
}

namespace dov {

// The engine's faces for debuggers, components and plug-ins. Each forwards its operations to the object that does
// the work and answers ObtainInterface from the engine's simulation registry, so that any face leads to the others
// and to whatever else the engine offers there. All pointers are borrowed and outlive the faces.
class EngineSimulationFace final : public nubix::VEPUSimulation {
public:
    // Target and registry are kept as references, so neither can be exchanged later and both must
    // exist before the face. The hook is moved in and owned by the face.
    EngineSimulationFace(nubix::VEPUSimulation& target, nubix::RQInterfaceRegistry& registry,
                         std::function<void()> traceObtain)
        : m_target(target), m_registry(registry), m_traceObtain(std::move(traceObtain)) {}

    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override;
    // Releases the target, not the face: the face holds no count of its own and stays usable as an
    // object afterwards.
    void Release(bool shutdown) override { m_target.Release(shutdown); }
    // The callback is registered with the target directly, so events reach it without passing
    // through the face, and removal has to name the same pointer.
    void AddCallbackObject(nubix::VEPUSimulationCallback* callback) override { m_target.AddCallbackObject(callback); }
    void RemoveCallbackObject(nubix::VEPUSimulationCallback* callback) override {
        m_target.RemoveCallbackObject(callback);
    }
    nubix::VEPUReturn_t GetTargetInfos(uint32_t startIndex, uint32_t desiredNumberOfTargetInfos,
                                       nubix::VEPUTargetInfo_t* targetInfos,
                                       uint32_t* actualNumberOfTargetInfos) override {
        return m_target.GetTargetInfos(startIndex, desiredNumberOfTargetInfos, targetInfos, actualNumberOfTargetInfos);
    }
    nubix::RQInterface* GetTarget(uint32_t targetID) override { return m_target.GetTarget(targetID); }

private:
    nubix::VEPUSimulation& m_target;
    nubix::RQInterfaceRegistry& m_registry;
    // Called at each lookup through this face; may be empty.
    std::function<void()> m_traceObtain;
};

// The same pattern for the broker, without a lookup hook. A simulation selected here is whatever
// the target returns, which this class does not wrap in an EngineSimulationFace.
class EngineBrokerFace final : public nubix::VEPUBroker {
public:
    EngineBrokerFace(nubix::VEPUBroker& target, nubix::RQInterfaceRegistry& registry)
        : m_target(target), m_registry(registry) {}

    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override;
    void Release() override { m_target.Release(); }
    nubix::VEPUReturn_t GetSimulationFactories(uint32_t startIndex, uint32_t desiredNumberOfFactories,
                                               nubix::VEPUSimulationFactory** factories,
                                               uint32_t* actualNumberOfFactories) override {
        return m_target.GetSimulationFactories(startIndex, desiredNumberOfFactories, factories,
                                               actualNumberOfFactories);
    }
    nubix::VEPUReturn_t GetSimulationInfos(uint32_t startIndex, uint32_t desiredNumberOfSimulations,
                                           nubix::VEPUSimulationInfo_t* simulationInfos,
                                           uint32_t* actualNumberOfSimulations) override {
        return m_target.GetSimulationInfos(startIndex, desiredNumberOfSimulations, simulationInfos,
                                           actualNumberOfSimulations);
    }
    nubix::VEPUSimulation* SelectSimulation(uint32_t simulationId, nubix::VEPUErrorCallback* errorCallback,
                                            nubix::VEPUSimulationCallback* simulationCallback,
                                            const uint8_t* simCallbackEnableFlags) override {
        return m_target.SelectSimulation(simulationId, errorCallback, simulationCallback, simCallbackEnableFlags);
    }

private:
    nubix::VEPUBroker& m_target;
    nubix::RQInterfaceRegistry& m_registry;
};

// "hx.RQKovaInterface": the way from the simulation to the Kova global instance.
class EngineKovaFace final : public hx::RQKovaInterface {
public:
    // connection may be null: an engine without a scheduler has no global instance.
    EngineKovaFace(kova::r0main::KovaConnectionInterface* connection, nubix::RQInterfaceRegistry& registry)
        : m_connection(connection), m_registry(registry) {}

    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override;
    // Callers must test the result for null. It is the pointer held at the time of the call, so
    // one fetched earlier does not follow a later setConnection.
    kova::r0main::KovaConnectionInterface* getKovaConnectionInterface() override { return m_connection; }
    // A plain assignment without a lock: it has to be kept apart from concurrent calls of
    // getKovaConnectionInterface. The former connection is not released.
    void setConnection(kova::r0main::KovaConnectionInterface* connection) { m_connection = connection; }

private:
    kova::r0main::KovaConnectionInterface* m_connection;
    nubix::RQInterfaceRegistry& m_registry;
};

}  // namespace dov
