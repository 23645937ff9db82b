/*
 * Interface lookups of all three faces end in the shared registry with their arguments unchanged;
 * the simulation face alone reports the lookup first.
 */
#include "Framework/Engine/EngineFaces.h"

#include "interfaces/nubix/RQInterfaceRegistry.h"

namespace dov {

nubix::RQInterface* EngineSimulationFace::ObtainInterface(const char* name, uint32_t minRevision,
                                                          uint32_t* revisionFound) {
    // The hook may be empty, and calling an empty std::function throws. It runs before the lookup,
    // so failed lookups are reported too.
    if (m_traceObtain) {
        m_traceObtain();
    }
    return m_registry.ObtainInterface(name, minRevision, revisionFound);
}

nubix::RQInterface* EngineBrokerFace::ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) {
    return m_registry.ObtainInterface(name, minRevision, revisionFound);
}

nubix::RQInterface* EngineKovaFace::ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) {
    return m_registry.ObtainInterface(name, minRevision, revisionFound);
}

}  // namespace dov
