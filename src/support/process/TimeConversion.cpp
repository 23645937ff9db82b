#include "support/process/TimeConversion.h"

#include "interfaces/scheduler/SchedulerInterfaceForComponents.h"

namespace hx {

namespace {
constexpr double kTwoToThe64 = 18446744073709551616.0;
}

uint64_t secondsToTicksAtResolution(double seconds, double resolution) {
    if (resolution == 0) {
        return 0;
    }
    const double ticks = seconds / resolution + 0.5;
    if (!(ticks > 0)) {  // also NaN
        return 0;
    }
    if (ticks >= kTwoToThe64) {
        return UINT64_MAX;
    }
    return static_cast<uint64_t>(ticks);
}

double ticksToSecondsAtResolution(uint64_t ticks, double resolution) {
    return static_cast<double>(ticks) * resolution;
}

uint64_t secondsToTicks(double seconds, v1_scheduler::SchedulerInterfaceForComponents* scheduler) {
    return scheduler == nullptr ? 0 : secondsToTicksAtResolution(seconds, scheduler->getTimeResolution());
}

double ticksToSeconds(uint64_t ticks, v1_scheduler::SchedulerInterfaceForComponents* scheduler) {
    return scheduler == nullptr ? 0 : ticksToSecondsAtResolution(ticks, scheduler->getTimeResolution());
}

}  // namespace hx
