#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kova/instance/event/EventStream.h"

namespace TQX::v1 {
class ComponentTraceInterface;
}
namespace hx::v1_scheduler {
class SchedulerInterfaceForComponents;
}

namespace hx {

// The Kova event streams that carry the events of a component's trace sources.
class KovaTqxEventStream : public kova::r0main::EventStream {};

// Makes the stream of a client's eventStream_create on the trace source sourceName of trace, for the fields named
// (none: the source's event class without fields). The stream is created disabled. Returns a Kova error code.
int32_t createTqxEventStream(std::unique_ptr<kova::r0main::EventStream>& stream,
                             TQX::v1::ComponentTraceInterface* trace,
                             v1_scheduler::SchedulerInterfaceForComponents* scheduler, const std::string& sourceName,
                             const std::vector<std::string>& fields);

}  // namespace hx
