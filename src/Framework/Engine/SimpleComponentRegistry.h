#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "interfaces/sim/ComponentRegistry.h"

namespace nubix {
class RQInterfaceRegistry;
}

namespace hx {

// The component registry of a simulation: component names, in byte-wise order, to borrowed interfaces. Interface
// lookups on the registry itself go to its parent, the simulation's global interface registry.
class SimpleComponentRegistry : public ComponentRegistry {
public:
    // parent is borrowed and may be null.
    explicit SimpleComponentRegistry(nubix::RQInterfaceRegistry* parent);

    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override;
    nubix::RQInterface* findComponent(const char* name) override;
    void registerComponent(const char* name, nubix::RQInterface* component) override;
    void unregisterComponent(const char* name) override;
    void visitComponents(Visitor* visitor) override;
    void disableComponent(const char* name) override;
    uint32_t addToComponentCount(const char* name, uint32_t amount) override;

private:
    struct Entry {
        bool enabled = true;
        uint32_t count = 0;
        nubix::RQInterface* component = nullptr;  // borrowed
    };

    nubix::RQInterfaceRegistry* m_parent;  // borrowed
    std::map<std::string, Entry, std::less<>> m_entries;
};

}  // namespace hx
