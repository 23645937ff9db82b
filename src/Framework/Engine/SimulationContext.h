#pragma once

#include "Framework/Engine/SimpleComponentRegistry.h"
#include "interfaces/nubix/RQInterfaceRegistry.h"
#include "interfaces/sim/SimulationContext.h"

namespace dov {

// The engine's simulation context: the global interface registry, which answers "hx.ComponentRegistry" with the
// component registry, and the engine as a component. Lives as long as the engine; every pointer it holds is
// borrowed.
class SimulationContext : public hx::SimulationContext {
public:
    SimulationContext();

    void setSimulationEngine(hx::ComponentWithPorts* engine) { m_engine = engine; }
    hx::ComponentWithPorts* getSimulationEngine() override { return m_engine; }
    nubix::RQInterface* getGlobalInterface() override { return &m_interfaceRegistry; }

    nubix::RQInterfaceRegistry& interfaceRegistry() { return m_interfaceRegistry; }
    hx::SimpleComponentRegistry& componentRegistry() { return m_componentRegistry; }

private:
    hx::ComponentWithPorts* m_engine = nullptr;
    nubix::RQInterfaceRegistry m_interfaceRegistry;
    hx::SimpleComponentRegistry m_componentRegistry;
};

}  // namespace dov
