#pragma once

#include <cstdint>

#include "interfaces/nubix/RQInterface.h"

namespace hx {

// Maps component names to their interfaces, so that components, plug-ins and framework objects find each other by
// name. The simulation's global interface registry answers it as "hx.ComponentRegistry".
//
// Names are zero-terminated; a null name finds, changes and counts nothing. Registered interfaces are borrowed.
// Thread: it is filled on the thread that builds the simulation and during elaboration on the simulation thread;
// after that other threads only read it, and it takes no lock.
class ComponentRegistry : public nubix::RQInterface {
public:
    static constexpr const char* kInterfaceName = "hx.ComponentRegistry";
    static constexpr uint32_t kInterfaceRevision = 0;

    // Receives the enabled entries of visitComponents.
    class Visitor {
    public:
        virtual ~Visitor() = default;
        virtual void visit(const char* name, nubix::RQInterface* component) = 0;
    };

    // The interface registered under name, enabled or not; null when there is none.
    virtual nubix::RQInterface* findComponent(const char* name) = 0;
    // Enters component under name, enabled and with a count of 0, replacing any earlier entry of that name. A null
    // name or a null component is ignored.
    virtual void registerComponent(const char* name, nubix::RQInterface* component) = 0;
    virtual void unregisterComponent(const char* name) = 0;
    // Calls the visitor for every enabled entry, in byte-wise order of the names. A null visitor is ignored.
    virtual void visitComponents(Visitor* visitor) = 0;
    // Leaves the entry findable but hides it from visitComponents.
    virtual void disableComponent(const char* name) = 0;
    // Adds amount to the entry's count (wrapping at 32 bits) and returns the new count; 0 without an entry.
    virtual uint32_t addToComponentCount(const char* name, uint32_t amount) = 0;
};

}  // namespace hx
