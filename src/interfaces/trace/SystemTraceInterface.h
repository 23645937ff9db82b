#pragma once

#include <cstdint>

#include "interfaces/nubix/RQInterface.h"

namespace TQX::v1 {

// Every trace-capable component of the simulated system, as one list ordered by trace path. A trace path is a
// component's instance path, optionally followed by "." and a sub-path that the component itself names. The same path
// may occur more than once.
//
// The engine builds the one system trace interface at the end of elaboration and deletes it when the run is torn
// down; it does not change in between, so readers need no lock. The components' interfaces it hands out are
// borrowed from the components. Texts returned are valid as long as the interface.
class SystemTraceInterface : public nubix::RQInterface {
public:
    static constexpr const char* kInterfaceName = "SystemTraceInterface1";
    static constexpr uint32_t kInterfaceRevision = 0;

    virtual uint32_t ComponentCount() = 0;
    // The trace path of entry index, or null out of range.
    virtual const char* ComponentPathAt(uint32_t index) = 0;
    // The first component interface added under exactly that path; null for none or a null path. The result answers
    // ComponentTraceInterface at its revision.
    virtual nubix::RQInterface* ComponentTraceByPath(const char* path) = 0;
    // The component interface of entry index, or null out of range.
    virtual nubix::RQInterface* ComponentTraceAt(uint32_t index) = 0;
};

}  // namespace TQX::v1
