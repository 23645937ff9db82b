#pragma once

#include <cstdint>

namespace hx {

namespace v1_scheduler {
class SchedulerInterfaceForComponents;
}

// Ticks of the scheduler's resolution for a time in seconds, by secondsToTicksAtResolution. A null scheduler gives 0.
uint64_t secondsToTicks(double seconds, v1_scheduler::SchedulerInterfaceForComponents* scheduler);

// Seconds for a tick count at the scheduler's resolution. A null scheduler gives 0.
double ticksToSeconds(uint64_t ticks, v1_scheduler::SchedulerInterfaceForComponents* scheduler);

// Ticks for a time in seconds at a resolution in seconds per tick: seconds / resolution + 0.5, truncated. A zero
// resolution, a negative result and NaN give 0; a result beyond the 64-bit range gives 2^64 - 1.
uint64_t secondsToTicksAtResolution(double seconds, double resolution);

// Seconds for a tick count at a resolution in seconds per tick.
double ticksToSecondsAtResolution(uint64_t ticks, double resolution);

}  // namespace hx
