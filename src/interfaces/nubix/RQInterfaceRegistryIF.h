#pragma once

#include <cstdint>

#include "interfaces/nubix/RQInterface.h"

namespace nubix {

// Receives the entries of a registry, one call per entry.
class RQInterfaceVisitor {
public:
    virtual ~RQInterfaceVisitor() = default;
    // name is valid for the call only.
    virtual void Visit(const char* name, uint32_t revision) = 0;
};

// A name-keyed table of interfaces, through which an object answers ObtainInterface. It holds borrowed interfaces
// and never destroys them. Every operation may be called from any thread.
//
// The order of the operations is part of the interface.
class RQInterfaceRegistryIF : public RQInterface {
public:
    static constexpr const char* kInterfaceName = "nubix.RQInterfaceRegistry";
    static constexpr uint32_t kInterfaceRevision = 0;

    // Enters iface under name, or replaces the entry of that name unless it has a higher revision. A null
    // interface or a null or empty name changes nothing. The interface must stay valid until it is unregistered or
    // the registry is gone.
    virtual void RegisterInterface(const char* name, uint32_t revision, RQInterface* iface) = 0;
    // Removes the entry of that name, if any; null does nothing.
    virtual void UnregisterInterface(const char* name) = 0;
    // Calls the visitor for every entry, in byte-wise order of the names, on a snapshot taken at the start: the
    // visitor may change the registry.
    virtual void EnumerateInterfaces(RQInterfaceVisitor& visitor) = 0;
    // The registry's own name; valid as long as the registry.
    virtual const char* GetName() = 0;
    // From now on, a lookup that finds only an older revision than requested says so on standard error, followed by
    // hint. The hint is borrowed and must outlive the registry; null counts as empty.
    virtual void SetRevisionErrorHint(const char* hint) = 0;
};

}  // namespace nubix
