#pragma once

#include <cstdint>

namespace hx {

class BypassTraceConsumer;

// Whether framework sources forward their events to the bypass consumer: CV_TRACE_BYPASS, read once per process
// on first use and then fixed. Simulation thread only.
bool bypassEnabled();
// The process-wide bypass consumer, made on first use; null once the process has begun to exit.
BypassTraceConsumer* getBypassConsumer();

}  // namespace hx
