#pragma once

#include <cstdint>

#include "interfaces/nubix/RQInterface.h"

namespace TQX::v1 {

class TraceSource;

// The trace sources of one component. The component owns the interface and its sources; callers borrow them while
// the component lives. Texts returned are valid as long as the component. Thread: the simulation thread.
class ComponentTraceInterface : public nubix::RQInterface {
public:
    static constexpr const char* kInterfaceName = "ComponentTraceInterface1";
    static constexpr uint32_t kInterfaceRevision = 2;

    virtual uint32_t SourceCount() = 0;
    // The source of that name, or null.
    virtual TraceSource* SourceByName(const char* name) = 0;
    // The source at index, or null out of range.
    virtual TraceSource* SourceAt(uint32_t index) = 0;
    // Reserved for components; the library never calls it.
    virtual void Reserved5() {}
    // The component's type name and version, or null when it has none.
    virtual const char* ComponentTypeName() = 0;
    virtual const char* ComponentTypeVersion() = 0;
};

}  // namespace TQX::v1
