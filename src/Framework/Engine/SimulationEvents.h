#pragma once

#include <cstdint>

namespace dov {

// Where the engine announces the run to Kova clients: the simulation-phase and simulation-time events of its Kova
// instance and the log events of the global instance. The engine's Kova set-up provides it; without one nothing
// is announced. Called on the thread that runs the step, with no lock of the engine held.
class SimulationEvents {
public:
    virtual ~SimulationEvents() = default;
    virtual void notifySimPhase(uint64_t ticks, uint32_t phase) = 0;
    // Also completes the instantiation phase for the Kova instance's own bookkeeping.
    virtual void finishInstantiation() = 0;
    virtual void emitSimulationTime(uint32_t reason) = 0;
    virtual void emitLogMessage(const char* message, const char* severity) = 0;
};

// The debug layer's run control of the targets, as the engine forwards to it. Thread: any; it locks for itself.
class RunControl {
public:
    virtual ~RunControl() = default;
    // Lets every run-controlled target run.
    virtual void runAll() = 0;
    // Halts every run-controlled target at a debuggable point.
    virtual void stopAll() = 0;
    // Ends the stop time-out thread.
    virtual void terminateStopTimeoutThread() = 0;
};

}  // namespace dov
