#pragma once

namespace nubix {
class RQInterface;
}

namespace hx {

class ComponentWithPorts;

// The root through which the components of a simulation find the engine and each other. The engine owns the one
// context of the process and hands it, borrowed, to every subsystem's component factory; it lives as long as the
// engine. Thread: the simulation thread, or the thread that builds the simulation.
class SimulationContext {
public:
    virtual ~SimulationContext() = default;
    // The engine as a component, whose published ports ("vepuExec", "simExec") a model connects to as the master.
    virtual ComponentWithPorts* getSimulationEngine() = 0;
    // The simulation's global interface registry; it answers "hx.ComponentRegistry" among others.
    virtual nubix::RQInterface* getGlobalInterface() = 0;
};

}  // namespace hx
