/*
 * Writes or reads the engine's scheduler settings as one object in a one-element array of the
 * "root" manifest, with the same sequence of calls for both directions.
 */
#include "Framework/Engine/DOVSimulationEngineCP.h"

#include "interfaces/checkpoint/SerializationInterface.h"
#include "interfaces/scheduler/SchedulerInterfaceForComponents.h"

namespace dov {

DOVSimulationEngineCP::DOVSimulationEngineCP(nubix::RQInterface* owner,
                                             hx::v1_scheduler::SchedulerInterfaceForComponents& scheduler)
    : cp::BaseCheckpoint(owner), m_scheduler(scheduler) {}

void DOVSimulationEngineCP::checkpointState(cp::StreamInterface* /*streams*/, bool restoring) {
    cp::SerializationInterface& root = *readManifest("root");
    uint64_t count = 1;
    root.start_array("dov::Scheduler", &count);
    root.start_object(nullptr);
    // Both values are fetched even for a restore: a save writes them out, while a restore has them
    // replaced by the field calls before they reach the setters.
    uint64_t quantum = m_scheduler.getGlobalQuantum(nullptr);
    uint64_t latency = m_scheduler.getMinSyncLatency(nullptr);
    root.field("global_quantum", quantum);
    root.field("min_sync_latency", latency);
    if (restoring) {
        m_scheduler.setGlobalQuantum(quantum);
        m_scheduler.setMinSyncLatency(latency);
    } else {
        // Written by a save only; a restore leaves this field unread.
        uint64_t now = m_scheduler.getCurrentTicks(nullptr);
        root.field("current_simulated_time", now);
    }
    root.end_object(nullptr);
    root.end_array("dov::Scheduler");
}

}  // namespace dov
