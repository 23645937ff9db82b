/*
 * Builds the simulation context by entering the component registry in the global interface
 * registry, which also serves as that registry's parent.
 */
#include "Framework/Engine/SimulationContext.h"

namespace dov {

SimulationContext::SimulationContext()
    : m_interfaceRegistry("dov::SimulationContext::m_interfaceRegistry"), m_componentRegistry(&m_interfaceRegistry) {
    m_interfaceRegistry.RegisterInterface(hx::ComponentRegistry::kInterfaceName,
                                          hx::ComponentRegistry::kInterfaceRevision, &m_componentRegistry);
}

}  // namespace dov
