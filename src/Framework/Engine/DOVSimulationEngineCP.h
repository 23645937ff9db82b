#pragma once

#include <string>

#include "checkpoint/BaseCheckpoint.h"

namespace hx::v1_scheduler {
class SchedulerInterfaceForComponents;
}

namespace dov {

// The engine's checkpoint participant: the scheduler settings that the engine owns. It saves the global quantum,
// the minimum synchronisation latency and the current simulated time, and restores the first two; the simulated
// time is not restored. Its streams carry the engine's fixed instance name as their component, and a restore
// accepts only streams that carry it.
class DOVSimulationEngineCP : public cp::BaseCheckpoint {
public:
    // owner answers the participant's interface lookups; the scheduler is borrowed.
    DOVSimulationEngineCP(nubix::RQInterface* owner, hx::v1_scheduler::SchedulerInterfaceForComponents& scheduler);

    void checkpointState(cp::StreamInterface* streams, bool restoring) override;
    // The engine is no target with a target name of its own: the streams go by its instance name.
    std::string getComponentName() override { return getInstanceName(); }
    std::string getInstanceName() const { return "dov::SimulationEngine"; }

private:
    hx::v1_scheduler::SchedulerInterfaceForComponents& m_scheduler;
};

}  // namespace dov
