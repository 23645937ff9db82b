#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Framework/dov/CallbackList.h"

namespace nubix {
class VEPUErrorCallback;
class VEPUSimulationCallback;
}  // namespace nubix

namespace dov {

class DebugTargetController;
class DovVEPUTargetImpl;
class EngineServices;
class VEPUBrokerImpl;
class VEPUSimulationImpl;
class VEPUTargetManager;

// The enable flags of a simulation callback: simMessage, simShutdown, simKilled.
using SimulationCallbackFlags = std::array<bool, 3>;
using SimulationCallbackList = CallbackList<nubix::VEPUSimulationCallback, SimulationCallbackFlags>;
using ErrorCallbackList = CallbackList<nubix::VEPUErrorCallback>;

// What a debugger sees of the simulation: the debug target controller, the target manager with the instance map, the
// engine's broker and simulation objects, the debuggers' simulation and error callbacks and their selection count.
// The engine owns one, built after everything it hands in and destroyed before.
//
// The engine enters broker() and simulation() in its "vepuSimulation" registry as "nubix.VEPUBroker2" and
// "nubix.VEPUSimulation2"; both answer ObtainInterface from that registry.
//
// At most one layer exists at a time; the model-side targets and the exported broker find it through current().
// Debug targets destroyed while the layer lives hand their implementation over, because debugger servers may still
// hold their VEPU interfaces; the layer frees them last.
class DebugLayer {
public:
    explicit DebugLayer(EngineServices& services);
    ~DebugLayer();
    DebugLayer(const DebugLayer&) = delete;
    DebugLayer& operator=(const DebugLayer&) = delete;

    // The layer of the running engine, or null.
    static DebugLayer* current();
    // current(), or the end of the process with the "Fatal: " message when there is none.
    static DebugLayer& require();

    EngineServices& services() { return m_services; }
    DebugTargetController& controller() { return *m_controller; }
    VEPUTargetManager& targetManager() { return *m_targetManager; }
    VEPUSimulationImpl& simulation() { return *m_simulation; }
    VEPUBrokerImpl& broker() { return *m_broker; }
    SimulationCallbackList& simulationCallbacks() { return m_simulationCallbacks; }
    ErrorCallbackList& errorCallbacks() { return m_errorCallbacks; }

    void addErrorCallbackObject(nubix::VEPUErrorCallback* callback);
    void incrementSelectionCount();
    uint32_t selectionCount() const;
    // Counts one debugger's release down (never below 0); true when none is left selecting.
    bool releaseSelection();
    // The broker's Release: forgets both callback lists and every selection.
    void releaseImpl();

    // The simulation ends when the last debugger releases it.
    void setShutdownOnRelease(bool on) { m_shutdownOnRelease.store(on); }
    bool shutdownOnRelease() const { return m_shutdownOnRelease.load(); }

    // Keeps a destroyed target's implementation until the layer goes.
    void retireTarget(std::unique_ptr<DovVEPUTargetImpl> target);

private:
    EngineServices& m_services;
    std::unique_ptr<DebugTargetController> m_controller;
    std::unique_ptr<VEPUTargetManager> m_targetManager;
    std::unique_ptr<VEPUSimulationImpl> m_simulation;
    std::unique_ptr<VEPUBrokerImpl> m_broker;
    SimulationCallbackList m_simulationCallbacks;
    ErrorCallbackList m_errorCallbacks;
    mutable std::mutex m_selectionMutex;  // guards m_selectionCount
    uint32_t m_selectionCount = 0;
    std::atomic<bool> m_shutdownOnRelease{false};
    std::mutex m_retiredMutex;  // guards m_retired
    std::vector<std::unique_ptr<DovVEPUTargetImpl>> m_retired;
};

}  // namespace dov
