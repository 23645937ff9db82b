#pragma once

#include <cstdint>

namespace hx {

// Ticks for a time in seconds at a resolution in seconds per tick: seconds / resolution + 0.5, truncated. A zero
// resolution, a negative result and NaN give 0; a result beyond the 64-bit range gives 2^64 - 1.
uint64_t secondsToTicksAtResolution(double seconds, double resolution);

// Seconds for a tick count at a resolution in seconds per tick.
double ticksToSecondsAtResolution(uint64_t ticks, double resolution);

}  // namespace hx
