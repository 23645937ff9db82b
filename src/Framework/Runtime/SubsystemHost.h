#pragma once

#include <string>

namespace hx {
class SimulationContext;
}
namespace nubix {
struct VEPUTargetInfo_t;
}

namespace dov {

class ExportedVirtualSubsystem;

// What a subsystem wrapper needs of the simulation engine. The engine implements it; the wrapper borrows it for its
// whole life.
class SubsystemHost {
public:
    virtual ~SubsystemHost() = default;

    // Handed to the component factory; lives as long as the host.
    virtual hx::SimulationContext* simulationContext() = 0;
    virtual void registerSubsystem(ExportedVirtualSubsystem& subsystem) = 0;
    // Ends the run when it has not ended, which disconnects and terminates every subsystem.
    virtual void unregisterSubsystem(ExportedVirtualSubsystem& subsystem) = 0;
    // Tears the run state down when no subsystem is left.
    virtual void destroyIfUnused() = 0;
    virtual bool stopRequested() = 0;
    // The first request of a run interrupts every subsystem and asks the host to end the simulation.
    virtual void requestStop() = 0;
    // Reports a network's message by kind (-2 fatal, -1 error, 0 warning, 1 info, 2 debug); may throw.
    virtual void message(const std::string& text, int kind) = 0;
    // Runs the work queued for the simulation thread.
    virtual void processPendingWork() = 0;
    // Lets every subsystem's network idle.
    virtual void notifyIdle() = 0;
    // Copies the target name and description into the debug target registered under instanceName.
    virtual void updateTargetInfo(const std::string& instanceName, const nubix::VEPUTargetInfo_t* info) = 0;
};

}  // namespace dov
